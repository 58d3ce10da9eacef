#pragma once
// A clipboard that the desktop hands its pasteboard operations to, in place of the toolkit's own
// (Wayland data-control). Content goes in and out as MIME types; every call on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backgroundboard.h"

namespace ferrow {

class clipboardBackend {
 public:
  virtual ~clipboardBackend() = default;
  // The change count, and the types, data and file list of its change, answered from what the
  // backend has read on a thread of its own: the desktop's reads of it finish at once.
  virtual std::int64_t changeCount() = 0;
  virtual std::vector<std::string> types() = 0;
  virtual std::string dataForType(std::string_view type) = 0;
  virtual std::vector<std::string> fileURLs() = 0;
  // Replaces the clipboard with items and raises the change count; false when not published.
  virtual bool publish(const std::vector<clipItem>& items) = 0;
  // changed runs on any thread soon after another application changed the clipboard.
  virtual void onChanged(std::function<void()> changed) = 0;
  // For the user: which mechanism this is.
  virtual std::string_view name() const = 0;
};

}  // namespace ferrow
