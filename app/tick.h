#pragma once
// The main tick: what runs on the main thread every period and whenever a clip arrives.
#include <chrono>
#include <memory>
#include <vector>

#include "app/controller.h"

namespace ferrow {

inline constexpr std::chrono::milliseconds tickPeriod{120};
// How often the rules are brought in step with what connected computers report of themselves.
inline constexpr std::chrono::seconds ruleRefresh{2};
inline constexpr std::chrono::seconds ruleRefreshAfterFailure{60};

// One pass of the main tick.
void tick(controller& c);
// Files handed over by "--send", all that came meanwhile as one list: to parcelService once a
// computer that takes parcels is connected or the wait for one is over.
void sendTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions);
inline constexpr std::chrono::seconds sendWait{15};
// How long a handed-over list waits for sessions that are still agreeing on what they take.
inline constexpr std::chrono::seconds sendSettle{5};
// Prunes the history and records what connected computers report of themselves in their rules.
void desktopTick(controller& c, const std::vector<std::shared_ptr<peer>>& sessions);

}  // namespace ferrow
