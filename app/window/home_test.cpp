#include "app/window/home.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/locale.h"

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
  const node refused = directNode("r"), open = directNode("o");
  struct row {
    std::vector<sessionFacts> sessions;
    bool paused;
    homeFlags want;
    const char* text;
  };
  const char* none = "Connect a computer to send files directly.";
  const char* blockedText = "No direct transfer available. Check versions and send permissions.";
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

}  // namespace
}  // namespace ferrow
