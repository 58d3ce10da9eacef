#pragma once
// "Ferrow --send FILE…" hands its files to the instance already running for this user: a unix
// socket beside the running lock (mode 0600, in the 0700 configuration folder) takes one list of
// absolute paths per connection, from processes of the same user only (peer credentials).
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/queue.h"

namespace ferrow {

inline constexpr std::string_view sendSocketName = "send.sock";
inline constexpr std::size_t sendPathMax = 4'096;  // bytes of one path
inline constexpr std::size_t sendListsMax = 8;     // lists waiting for the tick

// Message: count (4 bytes, 1 to 50,000), then per path its length (4 bytes, 1 to 4,096) and its
// bytes. Answer: one byte, 1 when taken, 0 when refused.
std::string encodeSendList(const std::vector<std::string>& paths);

class sendListener {
 public:
  // Binds folder/"send.sock" (replacing what a dead instance left; the caller holds the running
  // lock) with mode 0600 and starts accepting. Error when the socket cannot be made.
  static result<std::unique_ptr<sendListener>> open(const std::filesystem::path& folder,
                                                    uid_t allowed = ::geteuid());
  ~sendListener();  // stops accepting, joins, removes the socket file
  sendListener(const sendListener&) = delete;
  sendListener& operator=(const sendListener&) = delete;

  // Lists of absolute, cleaned paths, for the main tick.
  boundedQueue<std::vector<std::string>> lists{sendListsMax};
  // Connections refused because they came from another user.
  std::atomic<int> refused{0};

 private:
  sendListener(int fd, std::filesystem::path path, uid_t allowed);
  void acceptLoop();
  void serve(int fd);

  int fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  uid_t allowed_;
  std::thread task_;
};

// Hands paths to the running instance; false when none answers or it refused them.
bool forwardSend(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// The command line's files as absolute, lexically cleaned paths (relative ones against the
// working folder).
std::vector<std::string> sendArguments(int argc, char** argv, int first);

}  // namespace ferrow
