// Two computers, each a complete set of sessions, direct networking, pairing, lanes and the file
// stream over real TLS on loopback, pasting files to each other with and without lanes; and a raw
// peer that drives the lanes of one session by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/files.h"
#include "base/testkit.h"
#include "core/locale.h"
#include "direct/lanes/lanes.h"
#include "direct/lanes/stripe.h"
#include "direct/pairing/handshake.h"
#include "direct/pairing/pairing_testing.h"
#include "direct/pairing/sessions.h"
#include "files/staging/staging.h"
#include "files/stream/hooks.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t mib = 1'048'576;

// A clock for tickets that stands still after its first reading, step later: the ticket is
// issued at the first reading, so every lane presented for it comes step after it.
struct ticketClock {
  std::atomic<int64_t> readings{0};
  std::atomic<int64_t> stepMs{0};
  clock::time_point base = clock::now();
  clock::time_point operator()() {
    return base + std::chrono::milliseconds(readings++ == 0 ? 0 : stepMs.load());
  }
};

struct computer {
  explicit computer(std::string address) : lanIP(std::move(address)) {
    recoverStaging(partials, dir.path());
    auto made = newDirect(dir.path(), testkit::code, app.settings, app.status, app.paused);
    EXPECT_TRUE(made.net);
    d = std::move(made.net);
    d->tcpPort = 0;
    d->udpPort = 0;
    std::string own = lanIP;
    d->interfaces = [own]() -> result<std::vector<ifaceAddr>> {
      return std::vector<ifaceAddr>{{"eth0", true, true, *parseIPv4(own), ipv4{255, 255, 255, 0}}};
    };
    d->setSessions(std::make_shared<hubRegistry>(app.sessions));
    // Every address leads to the other computer's listener.
    dialFn dial = [this](const std::string&, std::chrono::milliseconds timeout) {
      return dialTcp("127.0.0.1", otherPort.load(), timeout);
    };
    lanes = dualLanes::create(*d, app.sessions, dial, [this] { return tickets(); });
    pairingOptions o;
    o.host = &yes;
    o.lanes = lanes;
    o.dial = dial;
    pairing = pairingService::create(*d, std::move(o));
    d->listen();
    port = d->openTcpPort().value();
  }
  ~computer() {
    pairing.reset();
    app.sessions.shutdown();
  }

  void dual(bool on) {
    auto s = std::make_shared<desktopSettings>(*app.settings.get());
    s->Dual = on;
    app.settings.publish(s);
  }
  peerPtr session() {
    auto live = app.sessions.live();
    return live.size() == 1 ? live[0] : nullptr;
  }

  std::string lanIP;
  tempFolder dir;
  partialRecords partials;
  testkit::instance app{[this](statusBoard& s) {
    return hubParts{testkit::code, {}, streamHooks(partials, s)};
  }};
  ticketClock tickets;
  std::unique_ptr<directNet> d;
  confirmEveryPairing yes;
  std::shared_ptr<dualLanes> lanes;
  std::unique_ptr<pairingService> pairing;
  uint16_t port = 0;
  std::atomic<uint16_t> otherPort{0};
};

void writeBytes(const fs::path& p, int64_t n, uint64_t seed) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (auto& c : s) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(seed >> 56);
  }
  std::ofstream(p, std::ios::binary) << s;
}

// Every file and folder below root, by relative path, with the contents of the files.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<folder>" : *readFile(e.path());
  }
  return out;
}

class twoComputers : public testing::Test {
 protected:
  void SetUp() override {
    setLanguage(0);
    a.otherPort = b.port;
    b.otherPort = a.port;
    a.dual(true);
    b.dual(true);
    connect();
  }

  // One pairs with the other, both confirming, and waits for both sessions. An accepting side
  // takes one new-pairing prompt per address within 15 seconds, so a second pairing goes the
  // other way.
  void connect(bool fromA = true) {
    computer& from = fromA ? a : b;
    from.pairing->queue(nullptr, (fromA ? b : a).lanIP, "", {});
    ASSERT_TRUE(eventually([&] {
      peerPtr x = a.session(), y = b.session();
      return x && y && x->dual.capable && y->dual.capable;
    }));
  }

  // a offers paths, b pastes them into dest; true when b's paste ended with the session up.
  bool paste(const std::vector<std::string>& paths, const fs::path& into) {
    clip files;
    files.kind = clipFiles;
    files.paths = paths;
    files.count = static_cast<int32_t>(paths.size());
    a.app.sessions.broadcastTo(files);
    auto e = b.app.sessions.events.takeUntil(clock::now() + 20s);
    peerPtr p = b.session();
    if (!e || !p || !p->pull(into.string(), e->x)) return false;
    return eventually([&] { return p->requested() == 0 || !p->ready; }, 60s) && p->ready;
  }

  int64_t sent() { return a.session()->dual.sent; }
  int64_t received() { return b.session()->dual.received; }

  computer a{"10.77.0.1"}, b{"10.77.0.2"};
  tempFolder src, dest;
};

TEST_F(twoComputers, aMultiFilePasteArrivesByteIdenticalOverTheLanes) {
  fs::create_directories(src.path() / "album" / "raw");
  writeBytes(src.path() / "album" / "a.bin", 3 * mib + 17, 1);
  writeBytes(src.path() / "album" / "raw" / "b.bin", 700'001, 2);
  writeBytes(src.path() / "album" / "raw" / "empty", 0, 3);
  fs::create_directories(src.path() / "album" / "nothing");
  writeBytes(src.path() / "note.txt", 5, 4);
  ASSERT_TRUE(paste({(src.path() / "album").string(), (src.path() / "note.txt").string()}, dest.path()));
  EXPECT_EQ(tree(dest.path()), tree(src.path()));
  EXPECT_EQ(sent(), 1);
  EXPECT_EQ(received(), 1);
  // The lanes went with the transfer, and the ticket with them.
  peerPtr pb = b.session();
  laneState& s = pb->dual.lanes();
  std::lock_guard lock(s.mu);
  EXPECT_TRUE(s.key.empty());
  EXPECT_FALSE(s.in.lane[0] || s.in.lane[1]);
}

struct routeCase {
  const char* name;
  int64_t size;
  bool dualAsking, dualOffering;
  int64_t ticketStepMs;  // between the ticket and each lane that presents it
  bool lanes;
};

class laneChoice : public twoComputers, public testing::WithParamInterface<routeCase> {};

TEST_P(laneChoice, theTransferTakesTheLanesOnlyWhenEverythingAllows) {
  const routeCase& c = GetParam();
  b.dual(c.dualAsking);
  a.dual(c.dualOffering);
  b.tickets.stepMs = c.ticketStepMs;
  writeBytes(src.path() / "f.bin", c.size, 9);
  ASSERT_TRUE(paste({(src.path() / "f.bin").string()}, dest.path()));
  EXPECT_EQ(*readFile(dest.path() / "f.bin"), *readFile(src.path() / "f.bin"));
  EXPECT_EQ(sent(), c.lanes ? 1 : 0);
  EXPECT_EQ(received(), c.lanes ? 1 : 0);
  // Neither a ticket nor an unused lane outlives the transfer.
  peerPtr pb = b.session();
  laneState& s = pb->dual.lanes();
  std::lock_guard lock(s.mu);
  EXPECT_TRUE(s.key.empty());
  EXPECT_FALSE(s.in.lane[0] || s.in.lane[1]);
}

INSTANTIATE_TEST_SUITE_P(lanes, laneChoice,
                         testing::Values(routeCase{"justBelowOneMiB", mib - 1, true, true, 0, false},
                                         routeCase{"oneMiB", mib, true, true, 0, true},
                                         routeCase{"dualOffOnTheAskingSide", 2 * mib, false, true, 0, false},
                                         routeCase{"dualOnlyOnTheAskingSide", 2 * mib, true, false, 0, false},
                                         routeCase{"ticketAtSixtySeconds", 2 * mib, true, true, 60'000, true},
                                         routeCase{"ticketAfterSixtyOneSeconds", 2 * mib, true, true, 61'000,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(twoComputers, eachTicketOpensOneLaneZeroAndOneLaneOne) {
  peerPtr pa = a.session(), pb = b.session();
  std::string ticket = b.lanes->ticket(*pb);
  std::string hex = hexUpper(ticket.data(), ticket.size());
  std::vector<connPtr> ours;
  auto lane = [&](std::string_view t, int n) {
    auto [mine, theirs] = socketPair();
    ours.push_back(mine);
    return b.lanes->acceptLane(*pb, theirs, t, n);
  };
  EXPECT_FALSE(lane(std::string(64, 'A'), 0)) << "another ticket";
  EXPECT_FALSE(lane(hex, 2)) << "no lane 2";
  EXPECT_TRUE(lane(hex, 0));
  EXPECT_FALSE(lane(hex, 0)) << "a second lane 0";
  EXPECT_TRUE(lane(hex, 1));
  EXPECT_FALSE(lane(hex, 1)) << "a third lane";
  // Each taken lane was answered.
  for (std::size_t i : {std::size_t{2}, std::size_t{4}}) EXPECT_EQ(ours[i]->readU8(), laneTaken);
  pb->closeIn();
  EXPECT_FALSE(lane(hex, 0)) << "the ticket went with the lanes";

  // Through the handshake: a fresh ticket opens both lanes, a made-up one neither.
  ticket = b.lanes->ticket(*pb);
  std::string other(ticketSize, 'x');
  EXPECT_FALSE(a.lanes->openPair(*pa, other));
  auto opened = a.lanes->openPair(*pa, ticket);
  ASSERT_TRUE(opened);
  {
    laneState& s = pb->dual.lanes();
    std::lock_guard lock(s.mu);
    EXPECT_TRUE(s.in.full());
  }
  opened->close();
  pb->closeIn();
  EXPECT_TRUE(pa->ready && pb->ready);
}

TEST_F(twoComputers, aLaneFailingMidTransferEndsTheSessionAndTheNextPasteSucceeds) {
  writeBytes(src.path() / "big.bin", 64 * mib, 5);
  peerPtr pa = a.session();
  // Cuts lane 1 as soon as the sender holds its lanes.
  std::jthread cut([&] {
    eventually(
        [&] {
          laneState& s = pa->dual.lanes();
          std::lock_guard lock(s.mu);
          if (!s.out.full()) return false;
          s.out.lane[1]->close();
          return true;
        },
        30s);
  });
  EXPECT_FALSE(paste({(src.path() / "big.bin").string()}, dest.path()));
  cut.join();
  EXPECT_TRUE(eventually([&] { return a.app.sessions.count() == 0 && b.app.sessions.count() == 0; }));
  EXPECT_TRUE(fs::is_empty(dest.path())) << "nothing partial in the destination";
  EXPECT_NE(a.app.status.fileStatus().find(tr("发送")), std::string::npos) << a.app.status.fileStatus();
  EXPECT_NE(b.app.status.fileStatus().find(tr("接收")), std::string::npos) << b.app.status.fileStatus();

  connect(false);
  ASSERT_TRUE(paste({(src.path() / "big.bin").string()}, dest.path()));
  EXPECT_EQ(*readFile(dest.path() / "big.bin"), *readFile(src.path() / "big.bin"));
  EXPECT_EQ(sent(), 1);
}

// One session with lanes of its own against a raw peer that speaks the hello with or without
// the lanes marker and then drives the frame stream and the lanes by hand.
class rawLanes : public testing::Test {
 protected:
  void SetUp() override { setLanguage(0); }

  testkit::rawPeer start(bool offerLanes) {
    auto [mine, theirs] = socketPair();
    me.dual(true);
    sessionSetup setup;
    setup.lanes = me.lanes;
    p = me.app.sessions.launch(theirs, own, remote, setup);
    testkit::rawPeer r{mine};
    r.c->setDeadline(clock::now() + 20s);
    helloResult h = auth(*r.c, helloRole::dialler, testkit::code, remote.ID, own.ID, offerLanes, false);
    EXPECT_EQ(h.lanes, offerLanes);
    r.start();
    EXPECT_TRUE(eventually([&] { return p->ready.load(); }));
    return r;
  }
  // The raw peer offers a file; the session pastes it, which sends the paste request.
  std::string pasteRequest(testkit::rawPeer& r) {
    r.send(testkit::offerFrame(7, 1));
    auto e = me.app.sessions.events.takeUntil(clock::now() + 10s);
    EXPECT_TRUE(e && p->pull(dest.path().string(), e->x));
    return r.frame();
  }
  bool endsWithInvalidData() {
    return p->waitEnded(30s) && p->failure() && p->failure()->text == tr("数据无效或文件已改变");
  }

  computer me{"10.77.0.9"};
  node own = testkit::directNode("own-key", "own", "127.0.0.1");
  node remote = testkit::directNode("raw-key", "raw", "127.0.0.1");
  peerPtr p;
  tempFolder dest;
};

TEST_F(rawLanes, aPeerWithoutTheMarkerGetsPlainPasteRequestsAndNoKind12) {
  testkit::rawPeer r = start(false);
  EXPECT_FALSE(p->dual.capable);
  std::string f = pasteRequest(r);
  EXPECT_EQ(testkit::kindOf(f), kindPasteRequest);
  // The file stream still comes in the frame stream.
  std::string stream = headerBytes(kindFileStream, 7);
  appendLE(stream, int64_t{0});
  appendLE(stream, int32_t{1});
  appendLE(stream, int32_t{6});
  stream += "folder";
  appendLE(stream, int64_t{-1});
  r.send(stream);
  EXPECT_EQ(testkit::kindOf(r.frame()), kindVerified);
  EXPECT_TRUE(fs::is_directory(dest.path() / "folder"));
  // A ticket from a peer that agreed to no lanes is a protocol violation.
  r.send(headerBytes(kindLanePaste, 7) + std::string(ticketSize, 't'));
  EXPECT_TRUE(endsWithInvalidData());
}

struct badStripe {
  const char* name;
  bool lanes;           // both lanes are there when the lane stream (kindLaneStream) arrives
  std::string opening;  // what lane 0 starts with
};

class rawStripes : public rawLanes, public testing::WithParamInterface<badStripe> {};

TEST_P(rawStripes, aStripedStreamThatIsNotTheRequestedOneEndsTheSession) {
  const badStripe& c = GetParam();
  testkit::rawPeer r = start(true);
  std::string f = pasteRequest(r);
  ASSERT_EQ(testkit::kindOf(f), kindLanePaste);
  std::string ticket = r.read(ticketSize);
  std::string hex = hexUpper(ticket.data(), ticket.size());
  laneSet mine;
  if (c.lanes)
    for (int i = 0; i < 2; ++i) {
      auto [near, far] = socketPair();
      ASSERT_TRUE(me.lanes->acceptLane(*p, far, hex, i));
      EXPECT_EQ(near->readU8(), laneTaken);
      mine.lane[static_cast<std::size_t>(i)] = near;
    }
  r.send(headerBytes(kindLaneStream, 7));
  if (c.lanes) mine.lane[0]->writeAll(c.opening.data(), c.opening.size());
  EXPECT_TRUE(endsWithInvalidData());
  EXPECT_TRUE(fs::is_empty(dest.path()));
  mine.close();
}

INSTANTIATE_TEST_SUITE_P(lanes, rawStripes,
                         testing::Values(badStripe{"withoutLanes", false, ""},
                                         badStripe{"notAFileStream", true, headerBytes(kindText, 7)},
                                         badStripe{"anotherRequest", true, headerBytes(kindFileStream, 8)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow
