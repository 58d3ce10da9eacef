// Finding and pairing computers on one LAN, and who may not connect, as their users see it.
#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/system/fixture.h"

namespace ferrow::bed {
namespace {

// Beacons go out every 4 seconds: two passes and a bit.
constexpr auto beaconTime = 8s;
// The reconnect pass runs every 12 seconds; this sees at least one of them.
constexpr auto reconnectPass = 15s;
constexpr const char* checkCodesText = "请确认两端版本及配对码相同";

// Sets the rule's mode for the computer with the key, as the device dialog saves it; A is stopped.
void setMode(computer& c, const std::string& key, int mode) {
  auto file = c.config() / "desktop.json";
  nlohmann::json settings = nlohmann::json::object();
  if (std::filesystem::exists(file)) settings = nlohmann::json::parse(std::ifstream(file), nullptr, false);
  if (settings.is_discarded()) throw std::runtime_error("desktop.json is not JSON");
  settings["Devices"][key]["Mode"] = mode;
  settings["Devices"][key]["Reconfirm"] = false;
  std::ofstream(file, std::ios::trunc) << settings.dump();
}

// The status line: the tray menu's first item, the home window's label, the main window's status
// label (which the nearby list may cover); any of them carrying the text counts.
bool showsText(const computer& c, const std::string& text) {
  for (const auto& x : c.controls())
    if (x.name == text) return true;
  return false;
}

// Watches both screens for a while: true when neither shows a session or a confirmation dialog.
bool staysApart(computer& a, computer& b, steady::duration span, std::string& seen) {
  auto until = steady::now() + span;
  while (steady::now() < until) {
    for (computer* c : {&a, &b}) {
      if (c->hasWindow(confirmTitle)) seen = c->name + " asked for a confirmation";
      if (c->sessions().value_or(0) != 0) seen = c->name + " shows a session";
    }
    if (!seen.empty()) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

TEST_F(bedTest, computersSeeEachOthersBeaconsWithinEightSeconds) {
  computer& a = started("a");
  computer& b = started("b");
  auto until = steady::now() + beaconTime;
  must(openAddDevice(a));
  must(openAddDevice(b));
  EXPECT_TRUE(listsCandidate(a, b.ip, until)) << "A does not list B";
  EXPECT_TRUE(listsCandidate(b, a.ip, until)) << "B does not list A";
}

TEST_F(bedTest, blockedComputerIsRefused) {
  computer& a = started("a");
  computer& b = started("b");
  // B dials: only the dialling side keeps the address and calls again after a restart.
  must(pair(b, a));
  std::string keyB = must(b.deviceKey());

  // A's user blocks B: its rule gets the mode "已阻止" (3).
  a.stop();
  setMode(a, keyB, 3);
  must(a.start());

  // B still trusts A and dials it on every reconnect pass.
  std::string seen;
  EXPECT_TRUE(staysApart(a, b, reconnectPass, seen)) << seen;
  std::string text = freshText("blocked");
  must(b.desk().copy(text));
  std::this_thread::sleep_for(1s);
  EXPECT_NE(a.desk().paste(), text);

  // B's user asks to pair anew: A asks nothing and no session forms.
  must(openAddDevice(b));
  must(dialAddress(b, a.ip));
  bool asked = waitFor([&] { return a.hasWindow(confirmTitle); }, 5s);
  EXPECT_FALSE(asked) << "A asked to confirm a blocked computer";
  if (b.hasWindow(confirmTitle)) must(answer(b, allowButton));
  EXPECT_FALSE(showsSessions(a, 1, 2s));
  EXPECT_EQ(b.sessions(), 0);

  // Unblocked, the same two connect again by themselves: B did dial all along.
  a.stop();
  setMode(a, keyB, 0);
  must(a.start());
  EXPECT_TRUE(showsSessions(a, 1, reconnectPass));
}

TEST_F(bedTest, differentSyncCodesAskToCheckVersionsAndCodes) {
  computer& a = started("a", "1234");
  computer& b = started("b", "5678");
  must(openAddDevice(a));
  must(dialAddress(a, b.ip));
  std::string codeA = must(shownCode(a, 15s)), codeB = must(shownCode(b, 15s));
  EXPECT_EQ(codeA, codeB);
  must(answer(b, allowButton));
  must(answer(a, allowButton));
  for (computer* c : {&a, &b})
    EXPECT_TRUE(waitFor([&] { return showsText(*c, checkCodesText); }, 10s)) << c->name << " shows no hint";
  EXPECT_EQ(a.sessions(), 0);
  EXPECT_EQ(b.sessions(), 0);
}

TEST_F(bedTest, unknownComputerDiallingInGetsNoDialog) {
  computer& a = started("a");
  computer& c = started("c");
  must(pair(c, a));
  // A forgets its pairings, as a new installation would: C is unknown to it now, but, as the side
  // that dialled, still calls it on every reconnect pass, without a user's request.
  auto store = a.config() / "direct-peers.dat", kept = bed_->dir() / "direct-peers.dat";
  a.stop();
  std::filesystem::rename(store, kept);
  must(a.start());
  std::string seen;
  EXPECT_TRUE(staysApart(a, c, reconnectPass, seen)) << seen;

  // With its pairing back, A takes C's next call: C did dial all along.
  a.stop();
  std::filesystem::rename(kept, store);
  must(a.start());
  EXPECT_TRUE(showsSessions(a, 1, reconnectPass));
  EXPECT_FALSE(a.hasWindow(confirmTitle));
}

}  // namespace
}  // namespace ferrow::bed
