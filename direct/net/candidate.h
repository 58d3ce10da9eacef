#pragma once
// A computer heard of: by its beacon on the LAN or a virtual adapter, or from a VPN tool's peer
// list. Candidates are shared by pointer so that a row the user clicks can be matched by identity.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "core/node.h"
#include "direct/net/adapters.h"

namespace ferrow {

struct candidate {
  std::string ip;            // the beacon's source address, or the address a VPN tool reported
  std::string token;         // the sender's discovery token; empty for VPN-tool entries
  std::string provider;      // empty for beacons; a tool key, "lan" or "tunnel" otherwise
  std::string label;         // the VPN tool's label; empty for beacons
  clock::time_point seen{};  // last beacon with this token from this address; guarded by candidateTable
};

using candidatePtr = std::shared_ptr<candidate>;

// "%s %02d": the word for the token's first hexadecimal digit and the first three digits' value
// mod 256 mod 100. A token without three leading hexadecimal digits counts as 0.
std::string nickname(std::string_view token);

// The two lines shown for a candidate.
std::string name(const candidate& c);
std::string detail(const candidate& c);

// The first 24 characters of digest(token "|" ip): lets a computer that knows an address test it
// against the other side's tags.
std::string addressTag(std::string_view token, std::string_view ip);

// One entry per computer, in first-seen order, preferring a LAN address, without the computers of
// live sessions.
std::vector<candidatePtr> groupCandidates(std::span<const candidatePtr> candidates,
                                          std::span<const localPath> paths, std::span<const node> live);

}  // namespace ferrow
