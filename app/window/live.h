#pragma once
// What the main window shows of the running app, worked out without Qt: the switches that decide
// which buttons are shown or enabled, and the texts of the eight labels that follow the state on
// every tick. The window compares both with what it last wrote and touches only what changed.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/window/home.h"
#include "core/settings.h"

namespace ferrow {

// Which buttons and areas the window shows; compared as a whole with the last one applied.
struct windowActions {
  bool connected = false;
  bool send = false;     // some connected computer that may be sent to takes direct transfers
  bool offer = false;    // some connected computer may be sent to
  bool stopped = false;  // sync paused
  bool nearby = false;   // the nearby list is shown and not empty
  bool operator==(const windowActions&) const = default;
};

// The eight live labels, in the order of the label cache.
enum liveLabel : int {
  liveHeadline,    // overview
  liveSubtitle,    // overview
  liveStatusLine,  // overview, wraps
  liveFileStatus,  // overview
  liveRecent,      // overview
  liveHint,        // overview bottom, wraps
  liveAccess,      // connections page: how the clipboard is reached on this desktop
  liveHeader,      // header status
  liveLabelCount,
};

// One look at the app, taken once per refresh.
struct windowFacts {
  std::vector<std::shared_ptr<peer>> sessions;  // live
  std::shared_ptr<const desktopSettings> settings;
  homeFlags home;
  bool paused = false;
  bool discoveryWanted = false;  // not paused, not connected, direct networking exists
  bool nearby = false;           // the nearby list holds computers
  bool nearbyFromTool = false;   // one of them was reported by a VPN tool
  bool validOffer = false;       // a file offer of a connected computer can be pasted here
  std::string ownName;           // this computer's name, as its pairing hello gives it
};

// The facts except the nearby ones, which the nearby list adds once it has been refreshed.
windowFacts gatherFacts(controller& c);
windowActions actionsOf(const windowFacts& f);
std::array<std::string, liveLabelCount> liveTexts(controller& c, const windowFacts& f);
// What a screen reader hears for the header status: the count of computers spelled out.
std::string headerAccessibleName(const windowFacts& f, const std::string& headerText);
// The overview's bottom hint: the first row of its table that holds.
std::string hintText(const controller& c, const windowFacts& f);
// The display names of the connected computers, byte-wise sorted, joined with "、".
std::string connectedNames(const windowFacts& f);

}  // namespace ferrow
