#pragma once
// Remote access on the bed: each computer's tailscaled is a stand-in found on its PATH, whose
// tailnet connections are carried through a namespace of their own that no computer's LAN
// reaches, so two computers on different LANs meet only through the two stand-ins. And what the
// user does in the remote-access panel.
#include <filesystem>
#include <map>
#include <string>

#include "app/standin_testkit.h"

#include "base/error.h"
#include "tests/system/bed.h"
#include "tests/system/computer.h"

namespace ferrow::bed {

// The network panel ("异地连接", on the main window's connections page) leads to the
// remote-access panel.
inline constexpr const char* connectionsTab = "连接与同步";
inline constexpr const char* networkButton = "异地连接";
inline constexpr const char* networkTitle = "异地连接";
inline constexpr const char* remoteButton = "内置 Tailscale";
inline constexpr const char* remoteTitle = "内置 Tailscale";

class standinTailnet {
 public:
  explicit standinTailnet(testBed& bed) : bed_(bed) {}

  // Before c starts: its tailscaled is the stand-in, signed in as node id with overlay address ip.
  result<void> join(computer& c, const std::string& id, const std::string& ip);
  // Once both stand-ins run (after the users started remote access), each lists the other as an
  // online bridge of the same user.
  result<void> link(computer& a, computer& b, steady::duration within);
  // What the stand-in of c did: "dial …", "inbound …", "logout", "sigterm".
  std::string log(const computer& c) const;

 private:
  testBed& bed_;
  std::string netns_;
  std::map<const computer*, testkit::standinNode> members_;
};

// The user starts remote access: the panel's button, then "继续".
result<void> startRemote(computer& c);
// The user opens the panel until it lists a device, then pairs with the first.
result<void> selectFirstDevice(computer& c, steady::duration within);
// Both users answer the confirmation that the relayed pairing asks, once it shows, until both
// show the session; the code both screens showed, or empty when none asked.
result<std::string> pairedThroughRelay(computer& a, computer& b);
// The user ends remote access from the panel.
result<void> disconnectRemote(computer& c);

}  // namespace ferrow::bed
