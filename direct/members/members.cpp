/*
 * Asks a helper program for VPN peers and turns its answer into candidate records.
 * refreshMembers() claims a query from d.heard, which returns an epoch, and leaves the rest to a
 * task of d: read the helper's JSON, filter the hints, hand over the result under that epoch. The
 * epoch tells an overtaken answer from a current one. A helper that fails and one that reports no
 * peers look alike here, as both give an empty list.
 */
#include "direct/members/members.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"
#include "direct/net/ipv4.h"

namespace ferrow {

namespace {
bool acceptedSource(std::string_view s) {
  return s == "netbird" || s == "easytier" || s == "wireguard";
}

bool startsFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}
}  // namespace

std::optional<std::vector<memberHint>> decodeMembers(std::string_view output) {
  auto doc = nlohmann::json::parse(output, nullptr, false);
  // A bare null passes and iterates as empty, so it means no hints rather than a bad answer.
  if (doc.is_discarded() || !(doc.is_array() || doc.is_null())) return std::nullopt;
  std::vector<memberHint> hints;
  for (const auto& e : doc) {
    if (!e.is_object() && !e.is_null()) return std::nullopt;
    memberHint h;
    if (!readString(e, "IP", h.IP) || !readString(e, "Label", h.Label) || !readString(e, "Source", h.Source))
      return std::nullopt;
    hints.push_back(std::move(h));
  }
  return hints;
}

std::optional<std::filesystem::path> bridgePath() {
  // The kernel's link is always absolute; it keeps naming the folder even after the file was
  // replaced by an update (" (deleted)" is appended to the name only).
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path() / bridgeName;
}

std::vector<std::string> bridgeEnvironment() {
  auto env = currentEnvironment();
  std::erase_if(env, [](const std::string& entry) {
    // For an entry without '=', find() returns npos and the whole entry is taken as the name.
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return startsFold(name, "TS_") || startsFold(name, "TSNET_");
  });
  return env;
}

std::vector<memberHint> readMembers(const std::filesystem::path& bridge, std::chrono::milliseconds limit) {
  captureRequest request;
  request.program.argv = {bridge.string(), std::string(localPeersArg)};
  request.program.env = bridgeEnvironment();
  request.timeLimit = limit;
  request.outputLimit = membersOutputMax;
  auto run = runCaptured(request);
  if (!run || !run->ok()) return {};
  return decodeMembers(run->out).value_or(std::vector<memberHint>{});
}

std::vector<memberHint> readMembers() {
  auto bridge = bridgePath();
  return bridge ? readMembers(*bridge) : std::vector<memberHint>{};
}

void refreshMembers(directNet& d, bool force, const memberQuery& query) {
  auto epoch = d.heard.beginQuery(query.now(), membersInterval, force);
  if (!epoch) return;
  // query is copied, since the caller's may be a temporary that is gone before the task runs; d is
  // held by reference and must outlive the task.
  bool started = d.spawn("member query", [&d, query, began = *epoch] {
    auto hints = query.read();
    auto own = d.ownIPs();
    // The clock is read again after the helper has ended, so the validity period counts from the
    // answer, not from the query's start.
    applyMembers(d, hints, own, began, query.now());
  });
  // Shutting down: no query runs after all.
  if (!started) d.heard.abandonQuery(*epoch);
}

void applyMembers(directNet& d, const std::vector<memberHint>& hints, const std::vector<std::string>& own,
                  int64_t epoch, clock::time_point time) {
  // The keys are views of the ip strings in the records that valid holds, so valid must live as
  // long as the map is used.
  std::map<std::string_view, candidatePtr> previous;
  auto valid = d.heard.membersAt(time);
  for (const auto& m : valid) previous[m->ip] = m;
  std::vector<candidatePtr> members;
  // The limit counts hints looked at, so refused ones use up places too.
  for (std::size_t i = 0; i < std::min(hints.size(), hintsMax); ++i) {
    const memberHint& h = hints[i];
    if (!validIP(h.IP) || std::find(own.begin(), own.end(), h.IP) != own.end()) continue;
    if (!validUtf8(h.Label) || codePoints(h.Label) > hintLabelMax || !acceptedSource(h.Source)) continue;
    auto it = previous.find(h.IP);
    if (it != previous.end() && it->second->provider == h.Source && it->second->label == h.Label)
      members.push_back(it->second);
    else
      members.push_back(std::make_shared<candidate>(candidate{h.IP, {}, h.Source, h.Label, {}}));
  }
  d.heard.answer(epoch, std::move(members), time + membersValid);
}

}  // namespace ferrow
