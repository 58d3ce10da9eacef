/*
 * Turns the daemon's JSON answers into plain records. parsed rejects oversized text and anything
 * but a JSON object, and these are the only failures. Below that level the helpers are lenient: a
 * missing key or a value of the wrong type leaves the field at its default.
 */
#include "network/node/records.h"

#include <strings.h>
#include <nlohmann/json.hpp>

namespace ferrow::embedded {

namespace {
using json = nlohmann::json;

// The result points into obj, so the document must outlive it. If several keys differ only in
// case, the first in iteration order wins.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key().size() == key.size() && ::strncasecmp(it.key().data(), key.data(), key.size()) == 0)
      return &*it;
  return nullptr;
}

std::string text(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool flag(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Text such as "7" and fractions such as 7.5 both give 0.
int64_t number(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

peerStatus peerOf(const json& p) {
  peerStatus r;
  r.ID = text(p, "ID");
  r.UserID = number(p, "UserID");
  r.HostName = text(p, "HostName");
  r.Online = flag(p, "Online");
  r.Expired = flag(p, "Expired");
  if (const json* ips = member(p, "TailscaleIPs"); ips && ips->is_array())
    for (const auto& ip : *ips)
      if (ip.is_string()) r.TailscaleIPs.push_back(ip.get<std::string>());
  return r;
}

outcome<json> parsed(std::string_view text) {
  if (text.size() > answerLimit) return failure{"answer too long"};
  json doc = json::parse(text, nullptr, false);
  // With exceptions off, malformed text yields a discarded value, which is no object either, so
  // this one check covers both cases.
  if (!doc.is_object()) return failure{"not a JSON object"};
  return doc;
}
}  // namespace

outcome<nodeStatus> parseStatus(std::string_view body) {
  auto doc = parsed(body);
  if (!doc) return doc.error();
  const json& d = doc.value();
  nodeStatus s;
  s.Version = text(d, "Version");
  s.BackendState = text(d, "BackendState");
  s.AuthURL = text(d, "AuthURL");
  if (const json* self = member(d, "Self"); self && self->is_object()) s.Self = peerOf(*self);
  if (const json* peers = member(d, "Peer"); peers && peers->is_object())
    for (auto it = peers->begin(); it != peers->end(); ++it)
      if (it->is_object()) s.Peer.emplace(it.key(), peerOf(*it));
  return s;
}

outcome<whoIsAnswer> parseWhoIs(std::string_view body) {
  auto doc = parsed(body);
  if (!doc) return doc.error();
  whoIsAnswer w;
  const json* node = member(doc.value(), "Node");
  // An answer without a node is a success with hasNode false, not a failure.
  if (!node || !node->is_object()) return w;
  w.hasNode = true;
  w.StableID = text(*node, "StableID");
  w.User = number(*node, "User");
  return w;
}

}  // namespace ferrow::embedded
