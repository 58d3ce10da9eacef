#pragma once
// The "--local-peers" query: every installed VPN tool asked at once under one time limit.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "network/members/deadline.h"
#include "network/members/members.h"

namespace ferrow::bridge {

// The whole query, all tools together; the app waits 6 s for the answer.
inline constexpr std::chrono::milliseconds queryLimit{3500};

struct statusReader {
  std::string source;              // "netbird", "easytier" or "wireguard"
  std::vector<std::string> args;   // the status command
  std::vector<std::string> paths;  // absolute program paths, tried in order
};

// The tools and where their Linux packages install them.
const std::vector<statusReader>& statusReaders();

// One tool's output for parseMembers; readStatus in production.
using readOperation =
    std::function<std::string(const deadline& until, const std::string& source,
                              const std::vector<std::string>& args, const std::vector<std::string>& paths)>;

// Asks every reader on its own task and merges what arrived before the deadline; a late reader
// contributes nothing. Returns once the tasks have wound down, which read must make happen soon
// after the deadline passes (readStatus does within abandonDelay).
std::vector<memberHint> queryMembers(const deadline& until, const std::vector<statusReader>& readers,
                                     const localSet& local, const readOperation& read);

// The text forms of all interface addresses, without prefix length; nullopt when unreadable.
std::optional<localSet> localAddresses();

// The whole query within queryLimit; empty when the interfaces cannot be listed.
std::vector<memberHint> localMembers(const std::vector<statusReader>& readers = statusReaders());

}  // namespace ferrow::bridge
