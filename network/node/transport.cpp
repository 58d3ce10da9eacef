/*
 * Ties a started overlay node to a caller's predicate and hands out a connection only after the
 * node's who-is has named a peer the predicate allows. Bind starts the node and Listen opens the
 * bridge port on it; Accept and Dial both go through Check. A Listener points at the Transport it
 * was made from, so that Transport must outlive it and stay at its address.
 */
#include "network/node/transport.h"

#include <arpa/inet.h>

namespace ferrow::embedded {

namespace {
failure refusal() {
  return {std::string(refusalText)};
}

// 100.64.0.0/10, fixed once.
constexpr uint32_t overlayNet = 0x64400000u;
constexpr uint32_t overlayMask = 0xFFC00000u;
}  // namespace

bool overlayAddress(std::string_view ip) {
  in_addr a;
  if (ip.empty() || ip.size() > 15 || ::inet_pton(AF_INET, std::string(ip).c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) & overlayMask) == overlayNet;
}

std::string ipv4(const peerStatus& p) {
  for (const auto& ip : p.TailscaleIPs)
    if (overlayAddress(ip)) return ip;
  return {};
}

outcome<Transport> Bind(overlayNode* server, const nodeSettings& settings, allowedPredicate allowed,
                        const context& ctx) {
  if (!server || !allowed) return refusal();
  if (auto r = server->start(settings, ctx); !r) return r.error();
  return Transport{server, std::move(allowed)};
}

outcome<Listener> Listen(const Transport& t) {
  auto raw = t.network->listen(bridgePort);
  if (!raw) return raw.error();
  return Listener{std::move(raw.value()), &t};
}

outcome<Transport::accepted> Listener::Accept(const context& ctx) {
  if (!raw) return failure{"listener closed"};
  auto c = raw->accept(ctx);
  if (!c) return c.error();
  auto who = transport->Check(ctx, c.value());
  if (!who) return who.error();
  return Transport::accepted{std::move(c.value()), who.value()};
}

outcome<> Listener::Close() {
  return raw ? raw->close() : outcome<>(done{});
}

outcome<Peer> Transport::Check(const context& ctx, connection& c) const {
  auto who = network->whoIs(ctx, c.remote);
  // The predicate runs last, so it is not asked about an empty id or user 0.
  if (who && who->hasNode && !ctx.cancelled() && !who->StableID.empty() && who->User != 0 &&
      allowed(who->StableID, who->User))
    return Peer{who->StableID, who->User};
  // A refused connection is closed here, so callers need not do it.
  c.fd.reset();
  return refusal();
}

outcome<connection> Transport::Dial(const context& ctx, const std::string& id, int64_t user) const {
  if (ctx.cancelled() || id.empty() || user == 0 || !allowed(id, user)) return refusal();
  auto st = network->status(ctx);
  if (!st || st->BackendState != "Running" || !st->Self || st->Self->ID == id) return refusal();
  for (const auto& [key, p] : st->Peer) {
    // The first usable match decides; a failed dial is not retried with another record.
    if (p.ID != id || p.UserID != user || !p.Online || p.Expired) continue;
    std::string ip = ipv4(p);
    if (ip.empty()) continue;
    auto c = network->dial(ctx, ip, bridgePort);
    if (!c) return c.error();
    auto who = Check(ctx, c.value());
    if (!who) return who.error();
    // The predicate may allow several peers, so being allowed is not enough: the answer must be
    // the peer that was asked for.
    if (who.value() == Peer{id, user}) return c;
    return refusal();
  }
  return refusal();
}

}  // namespace ferrow::embedded
