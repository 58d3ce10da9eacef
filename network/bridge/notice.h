#pragma once
// The bridge's reports to the app: one JSON line per notice, keys in a fixed order.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "network/node/transport.h"

namespace ferrow::bridge {

struct device {
  std::string Code;   // 64 lower-case hex digits, as this bridge shows the peer
  std::string Label;  // host name, "  ·  ", overlay address
  std::string IP;
  embedded::Peer peer;  // never written
  bool operator==(const device&) const = default;
};

// Why this side ended the last selection; carried by the runner's notices until the next "select".
inline constexpr std::string_view waitEnded = "wait-ended";  // nobody dialled in while the door was open
inline constexpr std::string_view oldDaemon = "old-daemon";  // too old to listen; Need names the version
inline constexpr std::string_view noListen = "no-listen";    // the daemon refused to listen
// Inbound would not close again, so the node was shut down; carried by the run's error notice.
inline constexpr std::string_view inboundStuck = "inbound-stuck";

struct notice {
  std::string State;  // starting, login, approval, ready, pairing, socket, error
  std::string Self;
  std::string URL;
  std::string IP;
  std::string Token;
  std::vector<device> Devices;
  int Port = 0;
  bool Client = false;
  std::string Reason;  // empty, or one of the reasons above
  std::string Need;    // with oldDaemon: the daemon version listening needs
};

// The notice as one line, line feed included. "Reason" and "Need" follow the eight keys only when
// there is a reason, so every other line stays as an app of the first protocol reads it.
std::string encodeNotice(const notice& n);

// The last notice of a run that failed with f.
notice errorNotice(const embedded::failure& f);

// Writes notices to one descriptor, a whole line at a time, from any task. Write errors are
// ignored: the bridge ends when its input ends.
class noticeWriter {
 public:
  explicit noticeWriter(int fd) : fd_(fd) {}
  void emit(const notice& n);

 private:
  std::mutex m_;
  int fd_;
};

}  // namespace ferrow::bridge
