#pragma once
// "Ferrow --send FILE…" hands its files to the instance already running for this user, and a
// second start asks it to show its window: a unix
// socket beside the running lock (mode 0600, in the 0700 configuration folder) takes one list of
// absolute paths per connection, from processes of the same user only (peer credentials). Clients
// are served side by side, so a silent one delays nobody.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/socketio.h"

namespace ferrow {

inline constexpr std::string_view sendSocketName = "send.sock";
inline constexpr std::size_t sendPathMax = 4'096;    // bytes of one path
inline constexpr std::size_t sendPathsMax = 50'000;  // paths of one list, and of all waiting ones
// Clients served at once; the rest wait in the backlog until one is done.
inline constexpr std::size_t sendClientsMax = 16;
// A client may be silent this long: one that stays silent holds a place no longer. Its whole list
// and the answer take at most sendExchangeLimit, as long as the sending process waits.
inline constexpr std::chrono::milliseconds sendClientLimit{1'000};
inline constexpr std::chrono::milliseconds sendExchangeLimit{5'000};

// Message: count (4 bytes, 1 to 50,000), then per path its length (4 bytes, 1 to 4,096) and its
// bytes; a count of 0 alone asks the instance to show its window (a second start from the
// desktop's menu). Answer: one byte, 1 when taken, 0 when refused.
std::string encodeSendList(const std::vector<std::string>& paths);

// The lists that arrived since the tick last looked, as one: each path once, in arrival order.
struct sendBatch {
  std::vector<std::string> paths;
  int lists = 0;
};

class sendListener {
 public:
  // Binds folder/"send.sock" (replacing what a dead instance left; the caller holds the running
  // lock) with mode 0600 and starts accepting. Error when the socket cannot be made.
  static result<std::unique_ptr<sendListener>> open(const std::filesystem::path& folder,
                                                    uid_t allowed = ::geteuid());
  ~sendListener();  // stops accepting, ends the clients being served, removes the socket file
  sendListener(const sendListener&) = delete;
  sendListener& operator=(const sendListener&) = delete;

  // For the main tick: what arrived, merged, or nullopt. Lists that come while the tick is held up
  // by an open chooser thus make one chooser after it, not one each.
  std::optional<sendBatch> take();
  // For the main tick: whether some start asked for the window since the tick last looked.
  bool takeShow() { return showAsked_.exchange(false); }
  // Connections refused because they came from another user.
  std::atomic<int> refused{0};

 private:
  sendListener(int fd, std::filesystem::path path, uid_t allowed);
  void acceptLoop();
  void serve(socketIo& io);
  // Adds a list to the batch; false when the batch would hold more than sendPathsMax paths.
  bool add(const std::vector<std::string>& paths);

  int fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  uid_t allowed_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> showAsked_{false};

  std::mutex batchMu_;  // a leaf
  sendBatch batch_;
  std::set<std::string> batched_;

  struct client {
    std::shared_ptr<socketIo> io;
    std::jthread task;
    std::shared_ptr<std::atomic<bool>> over;
  };
  std::mutex clientsMu_;  // a leaf; guards clients_
  std::condition_variable slotFree_;
  std::list<client> clients_;
  std::jthread task_;  // last: it goes first
};

// Hands paths to the running instance; false when none answers or it refused them.
bool forwardSend(const std::filesystem::path& folder, const std::vector<std::string>& paths);
// Asks the running instance to show its window; false when none answers or it does not know the
// request (an older version).
bool askToShow(const std::filesystem::path& folder);

// The first of paths that does not exist or cannot be read (a folder must also be searchable),
// with the reason; nullopt when all can be sent. For the sending process, before it hands them on.
struct unreadablePath {
  std::string path;
  int err = 0;
};
std::optional<unreadablePath> firstUnreadable(const std::vector<std::string>& paths);

// The command line's files as absolute, lexically cleaned paths (relative ones against the
// working folder).
std::vector<std::string> sendArguments(int argc, char** argv, int first);

}  // namespace ferrow
