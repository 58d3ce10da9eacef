#pragma once
// An installed, signed-in Tailscale client on the bed, beside the LAN: a computer that joins gets
// a second adapter, tailscale0, with an overlay address on a bridge of its own (in its own switch
// namespace), and in place of the client program a stand-in whose "status --json" prints a report
// in the real client's shape, listing the other computers that joined. The app finds the stand-in
// where it looks for the client: the computer sees the stand-in's folder as /usr/local/bin.
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/system/computer.h"
#include "tests/system/lan.h"

namespace ferrow::bed {

inline constexpr const char* tailSubnet = "100.64.0.";
inline constexpr int tailPrefixLength = 10;
inline constexpr const char* tailAdapter = "tailscale0";
// Where the stand-in takes the client's place, as the app's second client path.
inline constexpr const char* clientFolder = "/usr/local/bin";

class systemTailnet {
 public:
  systemTailnet() : net_(tailSubnet, tailPrefixLength) {}

  // Before c starts: its adapter and its stand-in client, signed in or not.
  result<void> join(computer& c, bool signedIn = true);
  // The client signs in or out; the reports of every member follow.
  result<void> signIn(computer& c, bool signedIn);
  // Its overlay address; empty when it has not joined.
  std::string address(const computer& c) const;
  // Its stable node identifier as the report gives it.
  std::string nodeID(const computer& c) const;

 private:
  struct member {
    computer* c;
    int host;
    bool signedIn;
  };
  const member* find(const computer& c) const;
  // Rewrites the report of every member.
  result<void> publish() const;

  lan net_;
  bool up_ = false;
  std::vector<member> members_;
};

// Two computers with one code, unpaired, on the LAN, join the tailnet signed out and start; once
// each has heard the other's beacon (its nearby list shows the other), both clients sign in and
// both show the session the tailnet brings. So that session knows a LAN address to try.
result<void> meetOverTailnet(systemTailnet& tail, computer& a, computer& b);

}  // namespace ferrow::bed
