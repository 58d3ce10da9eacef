#include "wire/hello.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/tcp.h"
#include "core/locale.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// Matched word for word against the abort's text, so the fixture selects the language first.
constexpr const char* invalidText = "Invalid or changed data";

// Forwards to a real connection and counts what crosses it.
class countingConn : public conn {
 public:
  explicit countingConn(connPtr inner) : inner_(std::move(inner)) {}
  // The lock is taken after the inner read returns, so a read that blocks does not hold up the
  // getters, and one that throws adds nothing to the count.
  std::size_t readSome(void* buf, std::size_t n) override {
    std::size_t got = inner_->readSome(buf, n);
    std::lock_guard lock(mu_);
    read_ += got;
    return got;
  }
  void writeAll(const void* buf, std::size_t n) override {
    inner_->writeAll(buf, n);
    std::lock_guard lock(mu_);
    // One entry per call, not a running sum, so a test can tell 4, 32, 32 from a single write of
    // 68.
    writes_.push_back(n);
  }
  void setReadDeadline(clock::time_point t) override { inner_->setReadDeadline(t); }
  void setWriteDeadline(clock::time_point t) override { inner_->setWriteDeadline(t); }
  void close() override { inner_->close(); }

  std::vector<std::size_t> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::size_t bytesRead() const {
    std::lock_guard lock(mu_);
    return read_;
  }

 private:
  connPtr inner_;
  mutable std::mutex mu_;
  std::vector<std::size_t> writes_;
  std::size_t read_ = 0;
};

struct side {
  std::string code = "4821";
  std::string own;
  std::string other;
  bool lanes = false;
  bool route = false;
  helloRole role = helloRole::dialler;
};

struct outcome {
  bool ok = false;
  helloResult agreed;
  std::string error;
  bool refusedProof = false;  // the other's proof arrived and was wrong
  std::vector<std::size_t> writes;
  std::size_t read = 0;
};

outcome runSide(const connPtr& raw, const side& s) {
  countingConn c(raw);
  // As the session does; here it only bounds a hang.
  c.setDeadline(clock::now() + 16s);
  outcome o;
  try {
    o.agreed = auth(c, s.role, s.code, s.own, s.other, s.lanes, s.route);
    o.ok = true;
  } catch (const abortError& e) {
    o.error = e.what();
    o.refusedProof = dynamic_cast<const wrongProof*>(&e) != nullptr;
    raw->close();  // as the session's clean-up does, so the other side is not left waiting
  }
  o.writes = c.writes();
  o.read = c.bytesRead();
  return o;
}

// Two instances over a real socket pair, each on its own thread.
std::pair<outcome, outcome> runPair(const side& a, const side& b) {
  auto [ca, cb] = socketPair();
  // The sides must run at the same time because each blocks until the other's nonce and proof
  // arrive. Capturing b by reference holds: get() below, or the async future's destructor if
  // runSide throws, waits for the thread before b goes away.
  auto fb = std::async(std::launch::async, [&, c = cb] { return runSide(c, b); });
  outcome oa = runSide(ca, a);
  return {oa, fb.get()};
}

// Magic, nonce and proof: one write call each, 68 bytes out and 68 in.
void expectFullExchange(const outcome& o) {
  EXPECT_EQ(o.writes, (std::vector<std::size_t>{4, 32, 32}));
  EXPECT_EQ(o.read, helloSize);
  // A literal, so that changing a size constant in the header fails here instead of passing
  // unnoticed.
  EXPECT_EQ(helloSize, 68u);
}

class helloTest : public ::testing::Test {
 protected:
  void SetUp() override { setLanguage(2); }
};

struct agreeCase {
  const char* name;
  bool lanesA, routeA, lanesB, routeB;
  bool lanes, route;  // agreed, on both sides
  friend void PrintTo(const agreeCase& c, std::ostream* os) { *os << c.name; }
};

class agreeTest : public helloTest, public ::testing::WithParamInterface<agreeCase> {};

TEST_P(agreeTest, BothSidesAgree) {
  const agreeCase& c = GetParam();
  auto [a, b] = runPair({.own = "KEY-A", .other = "KEY-B", .lanes = c.lanesA, .route = c.routeA},
                        {.own = "KEY-B", .other = "KEY-A", .lanes = c.lanesB, .route = c.routeB});
  for (const outcome* o : {&a, &b}) {
    ASSERT_TRUE(o->ok) << o->error;
    EXPECT_EQ(o->agreed.lanes, c.lanes);
    EXPECT_EQ(o->agreed.route, c.route);
    EXPECT_TRUE(o->agreed.parcels);  // every instance writes the direct-send marker
    EXPECT_TRUE(o->agreed.ordered);  // and the order marker
    expectFullExchange(*o);
  }
}

// An offer by one side only ends as false on both. In LanesOneSide, A finds no marker in B's
// nonce, and B sees A's marker but did not offer lanes itself.
INSTANTIATE_TEST_SUITE_P(capabilities, agreeTest,
                         ::testing::Values(agreeCase{"NothingOffered", false, false, false, false, false,
                                                     false},
                                           agreeCase{"LanesOneSide", true, false, false, false, false, false},
                                           agreeCase{"RouteOneSide", false, false, false, true, false, false},
                                           agreeCase{"LanesBoth", true, false, true, false, true, false},
                                           agreeCase{"RouteBoth", false, true, false, true, false, true},
                                           agreeCase{"EverythingBoth", true, true, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct refuseCase {
  const char* name;
  side a, b;
  friend void PrintTo(const refuseCase& c, std::ostream* os) { *os << c.name; }
};

class refuseTest : public helloTest, public ::testing::WithParamInterface<refuseCase> {};

// Each side sends its proof before checking the other's, so a mismatch still moves all 68 bytes
// each way and both ends fail with the same text.
TEST_P(refuseTest, BothSidesFailAfterFullExchange) {
  auto [a, b] = runPair(GetParam().a, GetParam().b);
  for (const outcome* o : {&a, &b}) {
    EXPECT_FALSE(o->ok);
    EXPECT_EQ(o->error, invalidText);
    expectFullExchange(*o);
  }
}

// In StaleIdentity the first side proves A|B while the second expects A-old|B. In
// SwappedIdentities each proves A|B but expects B|A. The digests therefore differ in both
// directions.
INSTANTIATE_TEST_SUITE_P(
    proofs, refuseTest,
    ::testing::Values(refuseCase{"DifferentCodes",
                                 {.code = "4821", .own = "A", .other = "B"},
                                 {.code = "4822", .own = "B", .other = "A"}},
                      // One side holds a stale identity for the other.
                      refuseCase{"StaleIdentity", {.own = "A", .other = "B"}, {.own = "B", .other = "A-old"}},
                      // Both believe they are A talking to B.
                      refuseCase{
                          "SwappedIdentities", {.own = "A", .other = "B"}, {.own = "A", .other = "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// New instances on both ends of one connection: the side that accepted proves only after the
// other's proof verified, so the two orders meet and nothing waits for nothing.
struct roleCase {
  const char* name;
  std::string codeB;
  bool ok;
  // What each side wrote and read: the acceptor sends no proof unless the dialler's verified.
  std::vector<std::size_t> dialWrites, acceptWrites;
  std::size_t dialRead, acceptRead;
  friend void PrintTo(const roleCase& c, std::ostream* os) { *os << c.name; }
};

class rolesTest : public helloTest, public ::testing::WithParamInterface<roleCase> {};

TEST_P(rolesTest, DiallerProvesFirst) {
  const roleCase& c = GetParam();
  auto [d, a] = runPair(
      {.own = "A", .other = "B", .lanes = true, .route = true, .role = helloRole::dialler},
      {.code = c.codeB, .own = "B", .other = "A", .lanes = true, .route = true, .role = helloRole::acceptor});
  EXPECT_EQ(d.ok, c.ok) << d.error;
  EXPECT_EQ(a.ok, c.ok) << a.error;
  if (c.ok) EXPECT_TRUE(d.agreed.lanes && a.agreed.lanes && d.agreed.route && a.agreed.route);
  // Only the acceptor read a proof, and only it can have refused one.
  EXPECT_FALSE(d.refusedProof);
  EXPECT_EQ(a.refusedProof, !c.ok);
  EXPECT_EQ(d.writes, c.dialWrites);
  EXPECT_EQ(a.writes, c.acceptWrites);
  EXPECT_EQ(d.read, c.dialRead);
  EXPECT_EQ(a.read, c.acceptRead);
}

INSTANTIATE_TEST_SUITE_P(
    newPeers, rolesTest,
    ::testing::Values(roleCase{"SameCode", "4821", true, {4, 32, 32}, {4, 32, 32}, helloSize, helloSize},
                      roleCase{"OtherCode", "4822", false, {4, 32, 32}, {4, 32}, 36, helloSize}),
    [](const auto& info) { return std::string(info.param.name); });

// Someone who does not know the code dials in: whatever it sends, it gets the magic and a random
// nonce and nothing it could test codes against.
struct strangerCase {
  const char* name;
  std::string after;  // what the stranger sends after magic and nonce
  bool refusedProof;  // the acceptor read a proof and refused it (else: the deadline ended it)
  friend void PrintTo(const strangerCase& c, std::ostream* os) { *os << c.name; }
};

class strangerTest : public helloTest, public ::testing::WithParamInterface<strangerCase> {};

TEST_P(strangerTest, GetsNoProof) {
  const strangerCase& c = GetParam();
  auto [ours, theirs] = socketPair();
  std::string hello = "TQM3" + std::string(nonceSize, 's') + c.after;
  theirs->writeAll(hello.data(), hello.size());

  countingConn acceptor(ours);
  acceptor.setDeadline(clock::now() + 300ms);
  bool refused = false;
  try {
    auth(acceptor, helloRole::acceptor, "4821", "A", "B", false, false);
    ADD_FAILURE() << "the stranger was accepted";
  } catch (const wrongProof&) {
    refused = true;
  } catch (const abortError&) {
  }
  EXPECT_EQ(refused, c.refusedProof);
  ours->close();

  theirs->setDeadline(clock::now() + 5s);
  std::string got(helloSize, '\0');
  std::size_t n = 0;
  try {
    while (n < got.size()) n += theirs->readSome(got.data() + n, got.size() - n);
  } catch (const abortError&) {
    // The end of the connection.
  }
  EXPECT_EQ(n, 4 + nonceSize) << "the stranger received a proof";
  EXPECT_EQ(got.substr(0, 4), "TQM3");
}

INSTANTIATE_TEST_SUITE_P(
    tailnet, strangerTest,
    ::testing::Values(strangerCase{"WaitsForAProof", "", false},
                      strangerCase{"SendsAWrongProof", std::string(proofSize, 'p'), true},
                      strangerCase{"SendsHalfAProof", std::string(proofSize / 2, 'p'), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reversed bytes read as 0x54514D33, not 0x334D5154. A full nonce is queued behind them, so a
// count of 4 shows that the reader stopped by itself and did not run out of data. Our magic and
// nonce were already out by then, our proof was not.
TEST_F(helloTest, ReversedMagicAbortsBeforeTheNonce) {
  auto [ours, theirs] = socketPair();
  std::string reply = "3MQT" + std::string(nonceSize, 'n');
  theirs->writeAll(reply.data(), reply.size());
  outcome o = runSide(ours, {.own = "A", .other = "B"});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, invalidText);
  EXPECT_EQ(o.writes, (std::vector<std::size_t>{4, 32}));
  EXPECT_EQ(o.read, 4u);
}

// A peer built by hand from the documented formula: proves the wire format byte by byte and that
// the markers this side reads are the other's, only where this side offered them.
struct markerCase {
  const char* name;
  bool offerLanes, offerRoute;                    // this side
  bool peerLane, peerDrop, peerRoute, peerOrder;  // markers in the peer's nonce
  helloResult expected;
  friend void PrintTo(const markerCase& c, std::ostream* os) { *os << c.name; }
};

class handmadePeerTest : public helloTest, public ::testing::WithParamInterface<markerCase> {};

// Spells out the labels and sizes as literals instead of using the header's constants, so a change
// to those shows up as a broken wire format.
sha256Digest documentedProof(std::string_view code, std::string_view prover, std::string_view verifier,
                             const std::string& proverNonce, const std::string& verifierNonce) {
  sha256Digest key = sha256("QM4/session/1" + std::string(code));
  return hmacSha256(key, "QM4|" + std::string(prover) + "|" + std::string(verifier) + "|" +
                             hexUpper(proverNonce.data(), 32) + "|" + hexUpper(verifierNonce.data(), 32));
}

std::string str(const sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

void talkToHandmadePeer(const markerCase& c, helloRole role) {
  auto [ours, theirs] = socketPair();
  theirs->setDeadline(clock::now() + 16s);
  auto mine = std::async(std::launch::async, [&, mineConn = ours] {
    return runSide(mineConn, {.code = "0042",
                              .own = "me",
                              .other = "peer",
                              .lanes = c.offerLanes,
                              .route = c.offerRoute,
                              .role = role});
  });

  std::string nonce(32, '\x5a');
  if (c.peerLane) nonce.replace(0, 8, "FR2LANE!");
  if (c.peerDrop) nonce.replace(8, 8, "FRDROP1!");
  if (c.peerRoute) nonce.replace(16, 4, "FRR1");
  if (c.peerOrder) nonce.replace(20, 4, "FRO1");
  std::string hello = "TQM3" + nonce;
  theirs->writeAll(hello.data(), hello.size());

  std::string got(36, '\0');
  theirs->readFull(got.data(), got.size());
  EXPECT_EQ(got.substr(0, 4), "TQM3");
  std::string ourNonce = got.substr(4);
  EXPECT_EQ(ourNonce.substr(8, 8), "FRDROP1!");
  if (c.offerLanes) EXPECT_EQ(ourNonce.substr(0, 8), "FR2LANE!");
  if (c.offerRoute) EXPECT_EQ(ourNonce.substr(16, 4), "FRR1");
  EXPECT_EQ(ourNonce.substr(20, 4), "FRO1");

  std::string theirProof = str(documentedProof("0042", "peer", "me", nonce, ourNonce));
  theirs->writeAll(theirProof.data(), theirProof.size());
  std::string ourProof(32, '\0');
  theirs->readFull(ourProof.data(), ourProof.size());
  EXPECT_EQ(ourProof, str(documentedProof("0042", "me", "peer", ourNonce, nonce)));

  outcome o = mine.get();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.agreed.lanes, c.expected.lanes);
  EXPECT_EQ(o.agreed.parcels, c.expected.parcels);
  EXPECT_EQ(o.agreed.route, c.expected.route);
  EXPECT_EQ(o.agreed.ordered, c.expected.ordered);
}

// The peer writes its proof as soon as it has our nonce, as every installed instance does: it
// connects whichever side of the connection this one is.
TEST_P(handmadePeerTest, Markers) {
  for (helloRole role : {helloRole::dialler, helloRole::acceptor}) {
    SCOPED_TRACE(role == helloRole::dialler ? "dialler" : "acceptor");
    talkToHandmadePeer(GetParam(), role);
  }
}

INSTANTIATE_TEST_SUITE_P(
    nonces, handmadePeerTest,
    ::testing::Values(
        markerCase{"NoDropMarker", true, true, true, false, true, true, {true, false, true, true}},
        markerCase{"AllMarkersNoneOffered", false, false, true, true, true, true, {false, true, false, true}},
        markerCase{
            "OfferedButPeerSilent", true, true, false, true, false, false, {false, true, false, false}},
        // An installed peer: its bytes 20 to 31 are random, so clips from it keep arrival order.
        markerCase{"NoOrderMarker", true, true, true, true, true, false, {true, true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow
