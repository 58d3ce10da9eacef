#pragma once
// A "--session" run: the temporary node, its notices to the app, the app's commands, and the
// attempt for the selected device.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "network/bridge/attempt.h"
#include "network/bridge/notice.h"
#include "network/io/outcome.h"
#include "network/node/overlay.h"

namespace ferrow::bridge {

inline constexpr auto statusQueryLimit = std::chrono::seconds(5);

struct runSettings {
  int input = 0;                                                     // command lines
  noticeWriter* out = nullptr;                                       // notices
  std::function<std::unique_ptr<embedded::overlayNode>()> makeNode;  // a tailscaled driver by default
  std::string loginHost = "login.tailscale.com";
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds listenLimit = listenWait;  // how long a listening attempt waits
  std::filesystem::path tempRoot = std::filesystem::temp_directory_path();
};

// Runs until "stop", the end of input, or a failure of the node (returned).
embedded::outcome<> run(const runSettings& s);

}  // namespace ferrow::bridge
