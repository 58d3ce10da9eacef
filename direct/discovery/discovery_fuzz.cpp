// The beacon parser and the candidate table on arbitrary datagrams. Input: the sender's address
// text, a line feed, then the datagram. One instance serves every input, so the table fills, ages
// and refuses a 65th address as it would under a flood.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/crypto.h"
#include "direct/discovery/discovery.h"
#include "direct/net/directnet.h"

using namespace ferrow;

namespace {
struct world {
  std::filesystem::path dir;
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  std::unique_ptr<directNet> d;

  world() {
    char tmpl[] = "/tmp/ferrow-discovery-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    auto r = newDirect(dir, "1234", settings, status, paused);
    if (!r.net) std::abort();
    d = std::move(r.net);
    // Never the machine's interfaces: nothing here sends.
    d->interfaces = [] { return result<std::vector<ifaceAddr>>(std::vector<ifaceAddr>{}); };
  }
  ~world() {
    d.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static world w;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view address = in.substr(0, nl), datagram = in.substr(nl + 1);
  auto token = beaconToken(datagram);
  w.d->discover(address, datagram);
  std::size_t table = w.d->heard.size();
  auto raw = w.d->heard.fresh();
  if (table > candidateMax) std::abort();
  for (const auto& c : raw)
    if (!validIP(c->ip) || !hexKey(c->token) || c->token == w.d->beaconID) std::abort();
  bool listed = false;
  for (const auto& c : raw) listed = listed || (c->ip == address && token && c->token == *token);
  // A well-formed beacon from a valid address is listed unless the table is full.
  if (token && validIP(address) && *token != w.d->beaconID && !listed && table < candidateMax) std::abort();
  for (const auto& c : raw) (void)nickname(c->token);
  return 0;
}
