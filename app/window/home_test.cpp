/*
 * Checks the flags, the empty-list sentence and the path line against tables of cases. Expected
 * texts are literal, so each test picks its language first and ends with setLanguage(0), as the
 * setting outlives the test. The checks are EXPECTs: a failed row does not stop the later rows or
 * that last call.
 */
#include "app/window/home.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/locale.h"
#include "core/status.h"

namespace ferrow {
namespace {

node directNode(std::string id) {
  node n;
  n.ID = std::move(id);
  n.DNSName = "mac-mini";
  n.DirectIP = "192.168.1.5";
  n.AdapterKey = "lan";
  return n;
}

TEST(home, actionsAndTheEmptyListText) {
  setLanguage(2);
  desktopSettings s;
  s.Devices["r"].Mode = modeReceiveOnly;
  // The settings entry "r" matches the first node's ID and makes it receive-only; "o" has no
  // entry, and the rows below expect it to be allowed.
  const node refused = directNode("r"), open = directNode("o");
  struct row {
    std::vector<sessionFacts> sessions;
    bool paused;
    // Filled by position as connected, send, offer: {true, false, true} is a computer that may be
    // sent to but cannot take parcels.
    homeFlags want;
    const char* text;
  };
  const char* none = "Connect a computer to send files directly.";
  const char* blockedText = "No direct transfer available. Check versions and send permissions.";
  // In order: no session, one not ready, paused, one refused, one without parcels, the last two
  // together, and one that can do everything.
  const row rows[] = {
      {{}, false, {}, none},
      {{{false, &open, true}}, false, {}, none},
      {{{true, &open, true}}, true, {}, none},
      {{{true, &refused, true}}, false, {true, false, false}, blockedText},
      {{{true, &open, false}}, false, {true, false, true}, blockedText},
      {{{true, &refused, true}, {true, &open, false}}, false, {true, false, true}, blockedText},
      {{{true, &open, true}},
       false,
       {true, true, true},
       "Direct transfers use the recipient’s folder and leave the clipboard unchanged."},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    homeFlags h = homeActions(s, r.sessions, r.paused);
    EXPECT_EQ(h.connected, r.want.connected) << i;
    EXPECT_EQ(h.send, r.want.send) << i;
    EXPECT_EQ(h.offer, r.want.offer) << i;
    EXPECT_EQ(emptyText(h), r.text) << i;
  }
  setLanguage(0);
}

TEST(home, pathText) {
  setLanguage(2);
  using us = std::chrono::microseconds;
  struct row {
    pathFacts f;
    std::string want;
  } rows[] = {
      {{"LAN", "", std::nullopt, 0}, "LAN"},
      {{"LAN", "eth0", us(420), 0}, "LAN · eth0 · 0.4 ms"},
      {{"Tailscale", "tailscale0", us(23'600), 0}, "Tailscale · tailscale0 · 24 ms"},
      {{"LAN", "eth0", us(900), 5 * 1024 * 1024},
       "LAN · eth0 · 0.9 ms · " + sizeText(5 * 1024 * 1024) + "/s"},
      {{"LAN", "", std::nullopt, 2048}, "LAN · " + sizeText(2048) + "/s"},
  };
  for (const auto& r : rows) EXPECT_EQ(pathText(r.f), r.want);
  setLanguage(6);
  EXPECT_EQ(pathText({"LAN", "", us(1500), 0}), "LAN · 1,5 ms") << "the language's decimal point";
  setLanguage(0);
}

}  // namespace
}  // namespace ferrow
