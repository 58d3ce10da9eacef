/*
 * Tests the history log and its titles with made-up times passed in, so no test waits for an entry
 * to age. The fixture supplies settings with History on and remote sessions over in-memory
 * connections. The log tests add clips and then check which entries remain and in what order, the
 * newest at index 0. The title test needs no fixture and compares finished strings.
 */
#include "clipboard/history.h"

#include <gtest/gtest.h>

#include "base/memconn.h"
#include "core/locale.h"
#include "session/hub.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

struct historyFixture : testing::Test {
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  // Built from the three members above, so these must stay declared before it.
  sessionHub sessions{settings, status, paused, {}};
  desktopSettings s = [] {
    desktopSettings d;
    d.History = true;
    return d;
  }();
  clock::time_point t0 = clock::time_point{} + 1000h;

  // A session as the registry would hold it once ready, offering `offer`.
  peerPtr remote(const std::string& id, int64_t offer = 0) {
    node n;
    n.ID = id;
    n.DNSName = id + ".tailnet.ts.net";
    auto p = std::make_shared<peer>(sessions, std::make_shared<memoryConn>(), n);
    p->ready = true;
    // An offer of 0 stands for a computer that offers nothing; 3 is the item count.
    if (offer) p->setOffered(clip{clipOffer, {}, {}, offer, 3});
    return p;
  }
};

clip text(std::string s) {
  return clip{clipText, std::move(s), {}, 0, 0};
}
clip image(std::size_t bytes) {
  return clip{clipImage, std::string(bytes, 'i'), {}, 0, 0};
}

TEST_F(historyFixture, sameContentMovesUpPerSource) {
  clipLog log;
  auto b = remote("B");
  log.add(s, t0, nullptr, text("one"), 1);
  log.add(s, t0 + 1s, nullptr, text("two"), 2);
  log.add(s, t0 + 2s, b, text("one"), 3);
  // Before this add the list is B's "one", "two", local "one". The last is dropped as a duplicate
  // and the new one goes in front, while B's survives because its id differs.
  log.add(s, t0 + 3s, nullptr, text("one"), 4);
  ASSERT_EQ(log.items().size(), 3u);
  EXPECT_EQ(log.items()[0].id, historyLocalId);
  EXPECT_EQ(log.items()[0].e.x.data, "one");
  EXPECT_EQ(log.items()[0].label, tr("本机"));
  EXPECT_EQ(log.items()[1].id, "B");
  EXPECT_EQ(log.items()[1].label, "B");
  EXPECT_EQ(log.items()[2].e.x.data, "two");
  // Only received offers keep their source.
  EXPECT_EQ(log.items()[1].e.src, nullptr);
}

TEST_F(historyFixture, limits) {
  struct limitCase {
    const char* name;
    std::vector<clip> adds;
    std::size_t kept;
  };
  std::vector<clip> many;
  for (int i = 0; i < 21; ++i) many.push_back(text("t" + std::to_string(i)));
  // Four 6 MiB images alone are exactly 24 MiB; the 256 bytes charged for each push the total 1024
  // over the limit, so three remain. That charge also keeps out a single image of historyMaxCost
  // bytes.
  std::vector<limitCase> cases{
      {"21st pushes out the oldest", many, 20},
      {"five 6 MiB images keep three", std::vector<clip>(5, image(6 << 20)), 3},
      {"above 24 MiB is never recorded", {image(historyMaxCost)}, 0},
      {"kind 0 is not recorded", {clip{}}, 0},
  };
  // Distinct images so that none replaces another.
  for (int i = 0; i < 5; ++i) cases[1].adds[i].data[0] = static_cast<char>('a' + i);
  for (const auto& c : cases) {
    clipLog log;
    int64_t v = 0;
    for (const auto& x : c.adds) log.add(s, t0, nullptr, x, ++v);
    EXPECT_EQ(log.items().size(), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(log.items()[0].e.version, v) << c.name;
      // The kept entries must be an unbroken run of the newest versions: of 21 texts, 21 down to
      // 2; of five images, 5 down to 3.
      EXPECT_EQ(log.items().back().e.version, v - static_cast<int64_t>(c.kept) + 1) << c.name;
    }
  }
}

TEST_F(historyFixture, historyOffRecordsNothing) {
  clipLog log;
  s.History = false;
  log.add(s, t0, nullptr, text("x"), 1);
  EXPECT_TRUE(log.items().empty());
}

TEST_F(historyFixture, receivedOfferStaysOnlyWhileOffered) {
  struct offerCase {
    const char* name;
    std::function<void(peer&, desktopSettings&)> change;
    bool valid;
  };
  std::vector<offerCase> cases{
      {"unchanged", [](peer&, desktopSettings&) {}, true},
      {"source copied something else", [](peer& p, desktopSettings&) { p.setOffered(clip{}); }, false},
      {"source disconnected", [](peer& p, desktopSettings&) { p.ready = false; }, false},
      {"source no longer allowed", [](peer&, desktopSettings& d) { d.Devices["B"].Mode = modeSendOnly; },
       false},
  };
  for (const auto& c : cases) {
    clipLog log;
    auto b = remote("B", taggedId(7));
    // Each case changes its own copy of the settings and its own session, so no change leaks into
    // the next case.
    desktopSettings now = s;
    // The id has to match what the session offers, or add would already refuse the entry and the
    // size check below would fail.
    log.add(now, t0, b, clip{clipOffer, {}, {}, taggedId(7), 3}, 7);
    ASSERT_EQ(log.items().size(), 1u) << c.name;
    EXPECT_EQ(log.items()[0].e.src, b) << c.name;
    c.change(*b, now);
    log.prune(now, t0 + 1s);
    EXPECT_EQ(log.items().size(), c.valid ? 1u : 0u) << c.name;
  }
}

TEST_F(historyFixture, entriesExpireAfterThirtyMinutes) {
  clipLog log;
  log.add(s, t0, nullptr, text("old"), 1);
  log.add(s, t0 + 10min, nullptr, text("new"), 2);
  // Index 1 is the older entry. It is valid at 1799 seconds and gone at 1800, when "new" is only
  // 20 minutes old.
  EXPECT_TRUE(valid(log.items()[1], s, t0 + 30min - 1s));
  EXPECT_FALSE(valid(log.items()[1], s, t0 + 30min));
  log.prune(s, t0 + 30min);
  ASSERT_EQ(log.items().size(), 1u);
  EXPECT_EQ(log.items()[0].e.x.data, "new");
}

TEST(historyTitle, describesEachKind) {
  std::string long200;
  // Each round adds 10 bytes, so the text is 200 long and the cut at 180 falls after 18 rounds, in
  // white space that must be trimmed.
  for (int i = 0; i < 20; ++i) long200 += "line " + std::to_string(i % 10) + "\n\t  ";
  long200.resize(200, 'x');
  std::string cutInChar = std::string(179, 'a') + "中";  // 中 is 3 bytes: the cut falls inside it
  struct titleCase {
    clip x;
    std::string want;
  };
  // The literal with the broken bytes is split in two because a b directly after \xfe would be
  // read as another hex digit. Its two bad bytes form one run and give one "…".
  std::vector<titleCase> cases{
      {text("  hello \n\n world\t"), "hello world"},
      {text(cutInChar), std::string(179, 'a') + "…"},
      {text("a\xff\xfe"
            "b"),
       "a…b"},
      {text("a\u3000b"), "a b"},
      {image(3 << 20), tr("图片") + " · 3.00 MiB"},
      {image(50 << 10), tr("图片") + " · 50.0 KiB"},
      {clip{clipFiles, {}, {"/home/u/Documents/report.pdf", "/home/u/b"}, 0, 0}, "report.pdf"},
      {clip{clipOffer, {}, {}, taggedId(1), 12}, tr("%d 项", 12)},
  };
  std::string want180;
  {
    // The expected title comes from a plain ASCII loop that shares no code with oneLine.
    std::string head = long200.substr(0, 180), out;
    bool space = false;
    for (char ch : head) {
      if (ch == ' ' || ch == '\n' || ch == '\t') {
        space = true;
        continue;
      }
      if (space && !out.empty()) out += ' ';
      space = false;
      out += ch;
    }
    want180 = out;
  }
  cases.push_back({text(long200), want180});
  for (const auto& c : cases) EXPECT_EQ(historyTitle(c.x), c.want) << c.x.data;
}

}  // namespace
}  // namespace ferrow
