#pragma once
// Test support: a network of its own for the calling thread and the threads and programs it
// starts afterwards, with extra local addresses on its loopback device, so that several
// instances in one process talk over real sockets from addresses of their own (tailnet and LAN
// addresses among them). Needs root; the host's network is never touched.
#include <sched.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace ferrow {

// Empty on success; else why the network could not be made.
inline std::string privateNetwork(const std::vector<std::string>& addresses) {
  if (::unshare(CLONE_NEWNET) != 0) return "no network namespace (needs root)";
  if (::system("ip link set lo up") != 0) return "ip link set lo up failed";
  for (const auto& a : addresses)
    if (::system(("ip addr add " + a + "/32 dev lo").c_str()) != 0) return "ip addr add " + a + " failed";
  return {};
}

// In such a network: from now on every TCP packet is dropped, as on a pulled cable (nothing is
// refused or reset, the packets just never arrive); true when the rule is in place.
inline bool cutTcp() {
  return ::system(
             "nft add table inet cut && nft 'add chain inet cut out { type filter hook output priority 0; }' "
             "&& nft add rule inet cut out meta l4proto tcp drop") == 0;
}

// Takes cutTcp's rule away again; true when it was there.
inline bool restoreTcp() {
  return ::system("nft delete table inet cut") == 0;
}

}  // namespace ferrow
