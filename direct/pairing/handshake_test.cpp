/*
 * Runs the pairing handshake between real instances in one process, over loopback TCP and real
 * TLS. testNetwork maps made-up addresses to listening ports, so a dial by one peerInstance
 * reaches another's listener, and each instance dials from its own loopback address so that
 * per-address limits can tell them apart. fakeSessions takes the place of the session layer and
 * records what it is asked to start, while answer and hold script the user. Handshakes run on
 * tasks, so the tests wait with eventually before they compare. The reserve tests call the trust
 * decision directly with a clock they move by hand.
 */
#include "direct/pairing/handshake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/abort_testing.h"
#include "base/crypto.h"
#include "base/tcp.h"
#include "base/testkit.h"
#include "core/locale.h"
#include "direct/discovery/discovery.h"
#include "direct/net/test_util.h"
#include "wire/hello.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// A TCP connection from the loopback address source to 127.0.0.1:port, so that every instance
// arrives from an address of its own.
connPtr dialFrom(const std::string& source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(port);
  // Binding before connecting fixes the source address; the port in from stays zero, so the system
  // picks a free one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Saved before close, which may change errno. The abortError then reaches run as an ordinary
    // failed dial.
    int e = errno;
    ::close(fd);
    throw abortError(error::sys("connect", e));
  }
  return std::make_shared<tcpConn>(fd);
}

// A port on which nothing listens: connecting is refused at once.
uint16_t closedPort() {
  // Port 0 lets the system choose a free port. The listener is destroyed on return, after its port
  // number has been read.
  tcpListener l("127.0.0.1", 0);
  return l.port();
}

// The session layer as the handshake sees it: a registry under its own lock that records the
// sessions it is asked to start.
struct fakeSessions final : sessionRegistry {
  std::mutex mu;
  std::map<std::string, node> registry;
  struct start {
    connPtr c;
    node remote;
    helloRole role;
    rememberFn remember;
  };
  std::vector<start> started;

  // The check runs with mu held, and mu is not recursive: it may reach keysLocked, but hasSession,
  // liveNodes or count would lock a second time.
  bool underRegistry(const std::function<bool()>& check) override {
    std::lock_guard lock(mu);
    return check();
  }
  bool start(connPtr c, const node& own, node remote, helloRole role, rememberFn remember,
             std::shared_ptr<routeSelector>, std::shared_ptr<laneOwner>,
             const std::function<bool()>& admit) override {
    std::lock_guard lock(mu);
    // The last check and the insertion happen under one lock, so two handshakes with the same
    // computer cannot both register. A refusal closes the connection and leaves both registry and
    // started unchanged.
    if (own.ID.empty() || !admit() || registry.contains(remote.ID)) {
      c->close();
      return false;
    }
    registry[remote.ID] = remote;
    started.push_back({c, remote, role, std::move(remember)});
    return true;
  }
  bool hasSession(const std::string& id) override {
    std::lock_guard lock(mu);
    return registry.contains(id);
  }
  std::vector<node> liveNodes() override {
    std::lock_guard lock(mu);
    std::vector<node> out;
    for (const auto& [id, n] : registry) out.push_back(n);
    return out;
  }
  // Called with mu held, by admit and the check.
  std::vector<std::string> keysLocked() override {
    std::vector<std::string> keys;
    for (const auto& [id, n] : registry) keys.push_back(id);
    return keys;
  }
  void dropVia(const std::string&) override {}
  void probe() override {}
  bool handOver(const std::string&) override { return false; }
  // For direct networking, which the test outlives: a pointer that owns nothing.
  std::shared_ptr<sessionRegistry> handle() { return {std::shared_ptr<void>(), this}; }
  std::size_t count() {
    std::lock_guard lock(mu);
    return started.size();
  }
  // The keyword struct is needed because the start method hides the type of the same name. The
  // result is a copy, so a test can go on using it without holding mu.
  struct start at(std::size_t i) {
    std::lock_guard lock(mu);
    return started.at(i);
  }
};

// Addresses the instances dial, and where they lead.
struct testNetwork {
  std::mutex mu;
  std::map<std::string, uint16_t> ports;  // address → listening port on 127.0.0.1
};

// One instance: direct networking, its listener on a free port, the pairing handshake, a scripted
// confirmation and a dialer that records every attempt.
struct peerInstance final : pairingHost {
  peerInstance(testNetwork& network, std::string from, std::string host = "box")
      : net(network), source(std::move(from)) {
    t.ifaces = {{"eth0", true, true, {192, 168, 50, 1}, ipv4{255, 255, 255, 0}}};
    t.d->tcpPort = 0;
    t.d->udpPort = 0;
    t.d->setSessions(sessions.handle());
    pairingOptions o;
    o.host = this;
    o.dial = [this](const std::string& address, std::chrono::milliseconds timeout) {
      uint16_t to;
      {
        // This lock and the network's are taken one after the other, never together, and both are
        // released before the connect, which can block.
        std::lock_guard lock(mu);
        dials.emplace_back(address, timeout);
      }
      {
        std::lock_guard lock(net.mu);
        auto it = net.ports.find(address);
        // An address that leads nowhere gets a port that refuses at once, so a failed dial costs
        // no time-out in the tests.
        to = it == net.ports.end() ? closedPort() : it->second;
      }
      return dialFrom(source, to);
    };
    o.hostName = [host] { return host; };
    o.now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    // The registry and the handshake hook are in place before listen, so a connection accepted
    // right away already finds both. The port can only be read afterwards, since the system
    // chooses it.
    pair = pairingService::create(*t.d, std::move(o));
    t.d->listen();
    port = t.d->openTcpPort().value();
  }
  ~peerInstance() override {
    // A task may still be waiting in confirm, so it is let go before the reset ends the tasks. The
    // reset is explicit because mu, cv and the scripted fields are declared after pair and would
    // otherwise be destroyed before it, while tasks could still use them.
    release();
    pair.reset();
  }
  bool confirm(const node& n, const std::function<bool()>&) override {
    std::unique_lock lock(mu);
    // Recorded before the wait, so that questions() shows a question that is still open. The wait
    // gives up mu meanwhile, which lets the test read the fields and call release.
    asked.push_back(n);
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    return answer;
  }
  std::string tailscaleID() override { return {}; }

  // Makes address lead to this instance.
  void reachableAt(const std::string& address) {
    std::lock_guard lock(net.mu);
    net.ports[address] = port;
  }
  void release() {
    std::lock_guard lock(mu);
    // Stays off afterwards: later questions are answered at once unless a test sets hold again.
    hold = false;
    cv.notify_all();
  }
  std::vector<node> questions() {
    std::lock_guard lock(mu);
    return asked;
  }
  std::vector<std::pair<std::string, std::chrono::milliseconds>> attempts() {
    std::lock_guard lock(mu);
    return dials;
  }
  // No handshake in progress.
  bool idle() { return t.d->handshakes.idle(); }
  void setRule(const std::string& key, deviceRule r) {
    // Changes a copy and publishes it, so a handshake that is reading the earlier settings keeps
    // an unchanged object.
    auto s = std::make_shared<desktopSettings>(*t.settings.get());
    s->Devices[key] = r;
    t.settings.publish(s);
  }
  directNet& d() { return *t.d; }

  testNetwork& net;
  std::string source;
  testInstance t;
  fakeSessions sessions;
  std::unique_ptr<pairingService> pair;
  uint16_t port = 0;

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  bool answer = true;
  bool hold = false;  // questions wait until release()
  std::vector<node> asked;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> dials;
  clock::time_point now = clock::now();
};

struct handshakeTest : testing::Test {
  // The tests compare status lines word for word, so the language is fixed.
  handshakeTest() { setLanguage(0); }
  testNetwork net;
};

TEST_F(handshakeTest, aRequestedPairingAsksBothSidesWithOneCodeAndStartsTwoSessions) {
  peerInstance a(net, "127.0.0.2", "Anna's laptop");
  std::string longName = "b";
  // Each é takes two bytes, which makes the name 1 + 150 × 2 = 301 bytes long. The 251 bytes
  // expected further down are the b and 125 whole é; one byte more would split a character.
  for (int i = 0; i < 150; ++i) longName += "é";
  peerInstance b(net, "127.0.0.3", longName);
  b.reachableAt("10.9.0.2");

  a.pair->pair("10.9.0.2", {});
  EXPECT_EQ(a.t.status.statusLine(), "正在连接，请在两端核对确认码…");
  ASSERT_TRUE(eventually([&] { return a.sessions.count() == 1 && b.sessions.count() == 1; }));
  // A session is counted inside start, before run has called end, so the counts alone do not show
  // that the handshake records are gone.
  ASSERT_TRUE(eventually([&] { return a.idle() && b.idle(); }));

  auto qa = a.questions(), qb = b.questions();
  ASSERT_EQ(qa.size(), 1u);
  ASSERT_EQ(qb.size(), 1u);
  EXPECT_EQ(qa[0].Digits.size(), codeLength);
  EXPECT_EQ(qa[0].Digits, qb[0].Digits);
  // The arguments are swapped compared with a's own call, so this also checks that their order
  // does not matter.
  EXPECT_EQ(qa[0].Digits, confirmationCode(b.d().id, a.d().id));
  EXPECT_EQ(qa[0].ID, b.d().id);
  EXPECT_EQ(qb[0].ID, a.d().id);

  auto sa = a.sessions.at(0), sb = b.sessions.at(0);
  EXPECT_EQ(sa.remote.ID, b.d().id);
  EXPECT_EQ(sb.remote.ID, a.d().id);
  EXPECT_EQ(sb.remote.DNSName, "Anna_s_laptop");
  // The name was cut to fit the hello, at a character boundary.
  EXPECT_EQ(sa.remote.DNSName, longName.substr(0, 251));
  EXPECT_EQ(sa.remote.DirectIP, "127.0.0.1");
  EXPECT_EQ(sb.remote.DirectIP, "127.0.0.2");
  EXPECT_FALSE(sa.remote.Embedded);
  EXPECT_TRUE(sa.remote.AdapterKey.empty());  // loopback: no class

  // The sessions get the agreed TLS stream, and their hellos run on it: the side that accepted
  // checks the other's proof before it sends its own.
  sa.c->writeAll("ping", 4);
  char buf[4];
  sb.c->readFull(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(sa.role, helloRole::dialler);
  EXPECT_EQ(sb.role, helloRole::acceptor);
  // The deadline set for the confirmation is still on the connections, so both get a new one for
  // the session hellos.
  for (const auto& s : {sa, sb}) s.c->setDeadline(clock::now() + 10s);
  // One side has to run on another thread, because each waits for bytes the other sends; called in
  // turn on one thread, the first would block until its deadline.
  auto hb =
      std::async(std::launch::async, [&] { return auth(*sb.c, sb.role, "4821", "B", "A", true, true); });
  EXPECT_TRUE(auth(*sa.c, sa.role, "4821", "A", "B", true, true).lanes);
  EXPECT_TRUE(hb.get().lanes);

  // The dialling side saves the path it reached, the accepting side saves "-".
  node current = sa.remote;
  current.PathIP = "10.9.0.20";
  current.VerifiedIPs = "10.9.0.21 10.9.0.22";
  ASSERT_TRUE(sa.remember && sb.remember);
  sa.remember(current);
  sb.remember(sb.remote);
  EXPECT_EQ(a.d().routes.pairs()[b.d().id], "10.9.0.20");
  EXPECT_EQ(a.d().routes.alternatesOf(b.d().id), (std::vector<std::string>{"10.9.0.21", "10.9.0.22"}));
  EXPECT_EQ(b.d().routes.pairs()[a.d().id], "-");
}

TEST_F(handshakeTest, aSavedComputerReconnectsWithoutAQuestion) {
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  b.reachableAt("10.9.0.2");
  // Both sides need the other in their routes, or one of them would refuse. The "-" stands for a
  // computer that dialled in and has no address to dial.
  a.d().routes.load({{b.d().id, "10.9.0.2"}}, {});
  b.d().routes.load({{a.d().id, "-"}}, {});

  a.d().queue(nullptr, "10.9.0.2", b.d().id, {});
  ASSERT_TRUE(eventually([&] { return a.sessions.count() == 1 && b.sessions.count() == 1; }));
  EXPECT_TRUE(a.questions().empty());
  EXPECT_TRUE(b.questions().empty());
  EXPECT_TRUE(a.sessions.at(0).remote.Digits.empty());
  EXPECT_EQ(a.sessions.at(0).role, helloRole::dialler);
  EXPECT_EQ(b.sessions.at(0).role, helloRole::acceptor);
}

TEST_F(handshakeTest, anUnknownComputerDiallingByItselfIsRefusedWithoutAQuestion) {
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  b.reachableAt("10.9.0.2");
  a.d().routes.load({{b.d().id, "10.9.0.2"}}, {});  // b has never heard of a

  // Passing b's key makes this a reconnect, so the hello does not claim a user's request. a trusts
  // b and goes on, but b finds a neither saved nor requested and closes without sending the
  // agreement byte.
  a.d().queue(nullptr, "10.9.0.2", b.d().id, {});
  ASSERT_TRUE(eventually([&] { return a.attempts().size() == 1 && a.idle() && b.idle(); }));
  EXPECT_TRUE(b.questions().empty());
  EXPECT_EQ(a.sessions.count() + b.sessions.count(), 0u);
  // Not a pairing the user asked for: nothing to tell.
  EXPECT_NE(a.t.status.statusLine(), "配对未完成，请检查对方是否开启同步、地址和 TCP 39482");
}

TEST_F(handshakeTest, decliningOnOneSideFailsTheOther) {
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  b.reachableAt("10.9.0.2");
  b.answer = false;

  a.pair->pair("10.9.0.2", {});
  // The status line is said after end has already made the instance idle, so waiting for idle
  // alone could look too early. a itself agreed; it fails because b closes instead of sending its
  // byte.
  ASSERT_TRUE(eventually([&] {
    return a.t.status.statusLine() == "配对未完成，请检查对方是否开启同步、地址和 TCP 39482" && a.idle() &&
           b.idle();
  }));
  EXPECT_EQ(a.questions().size(), 1u);
  EXPECT_EQ(b.questions().size(), 1u);
  EXPECT_EQ(a.sessions.count() + b.sessions.count(), 0u);
  EXPECT_TRUE(a.d().routes.pairs().empty());
}

TEST_F(handshakeTest, aSecondHandshakeWithTheSameComputerIsRefusedWhileOneIsUnderWay) {
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  b.reachableAt("10.9.0.2");
  b.reachableAt("10.9.0.3");
  {
    std::lock_guard lock(b.mu);
    // Keeps the first handshake open at b's question, so that b's key stays joining at a while the
    // second one arrives.
    b.hold = true;
  }
  a.pair->pair("10.9.0.2", {});
  ASSERT_TRUE(eventually([&] { return b.questions().size() == 1; }));

  // The same computer again, from another source address so that the prompt rule stays out of it.
  a.source = "127.0.0.4";
  a.pair->pair("10.9.0.3", {});
  ASSERT_TRUE(eventually([&] { return a.attempts().size() == 2; }));
  // Two dials were admitted. One left means that the second has ended while the first still waits
  // for b.
  ASSERT_TRUE(eventually([&] { return a.d().handshakes.dialling() == 1; }));
  b.release();
  ASSERT_TRUE(
      eventually([&] { return a.sessions.count() == 1 && b.sessions.count() == 1 && a.idle() && b.idle(); }));
  EXPECT_EQ(a.questions().size(), 1u);
  EXPECT_EQ(b.questions().size(), 1u);

  // Once the session runs, further handshakes with that computer stop before the question.
  a.pair->pair("10.9.0.3", {});
  // The joining entries are gone by now. What refuses this third attempt is the registered
  // session, found by the busy check before the reservation.
  ASSERT_TRUE(eventually([&] { return a.attempts().size() == 3 && a.idle() && b.idle(); }));
  EXPECT_EQ(a.questions().size(), 1u);
  EXPECT_EQ(b.questions().size(), 1u);
  EXPECT_EQ(a.sessions.count(), 1u);
}

TEST_F(handshakeTest, remoteAccessHandshakesAreEmbeddedAndNeverSaved) {
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  connPtr c = dialFrom(a.source, b.port);
  // Called directly on the test's thread, without queue, so the result is known on return. No key
  // is expected, so this counts as the user's own request and a is asked once. Only a knows the
  // overlay address; for b this is an ordinary accepted connection.
  EXPECT_TRUE(a.pair->handshake(c, true, "", "100.64.0.7"));
  ASSERT_TRUE(eventually([&] { return b.sessions.count() == 1; }));
  auto s = a.sessions.at(0);
  EXPECT_TRUE(s.remote.Embedded);
  EXPECT_EQ(s.remote.DirectIP, "100.64.0.7");
  EXPECT_FALSE(s.remember);
  EXPECT_EQ(a.questions().size(), 1u);
}

TEST_F(handshakeTest, pairChecksTheAddressFirst) {
  peerInstance a(net, "127.0.0.2");
  struct {
    std::string address, said;
    bool dialled;
  } cases[] = {
      {"192.168.1.020", "请输入有效的 IPv4 地址", false},
      {"127.0.0.1", "请输入有效的 IPv4 地址", false},
      {"", "请输入有效的 IPv4 地址", false},
      {"192.168.50.1", "请输入另一台电脑的 IPv4 地址", false},
      {"10.9.0.9", "正在连接，请在两端核对确认码…", true},
  };
  // A running total over the cases. A refused address must leave it unchanged, and only the last
  // case, which passes both checks, raises it to 1. That address leads nowhere, so its failure
  // produces the final status line.
  std::size_t dials = 0;
  for (const auto& c : cases) {
    a.pair->pair(c.address, {});
    if (c.dialled) {
      // The dial runs on a task of its own, whose failure may already have replaced the line.
      auto log = a.t.status.logLines();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.ends_with(c.said);
      })) << c.address;
      ++dials;
    } else {
      EXPECT_EQ(a.t.status.statusLine(), c.said) << c.address;
    }
    ASSERT_TRUE(eventually([&] { return a.attempts().size() == dials; })) << c.address;
  }
  ASSERT_TRUE(eventually([&] { return a.idle(); }));
  EXPECT_EQ(a.t.status.statusLine(), "配对未完成，请检查对方是否开启同步、地址和 TCP 39482");
}

TEST_F(handshakeTest, queueRefusesSilentlyWhenBusyOrPaused) {
  peerInstance a(net, "127.0.0.2");
  // Puts n made-up addresses into both records without starting any handshake. No task will end
  // these entries, so the test has to clear them itself with fill(0).
  auto fill = [&](std::size_t n) {
    std::vector<std::string> dialling, accepted;
    for (std::size_t i = 0; i < n; ++i) {
      dialling.push_back("10.8.0." + std::to_string(i + 1));
      accepted.push_back("10.7.0." + std::to_string(i + 1));
    }
    a.d().handshakes.crowd(dialling, accepted);
  };
  fill(handshakesMax);
  auto [x, y] = socketPair();
  a.d().queue(x, "", "", {});
  a.d().queue(nullptr, "10.9.0.9", "", {});
  fill(handshakesMax - 1);
  a.d().queue(nullptr, "10.8.0.1", "", {});  // being dialled already
  a.t.paused = true;
  a.d().queue(nullptr, "10.9.0.10", "", {});
  a.t.paused = false;
  // The only request that meets no obstacle, so it must be the only dial recorded. It has no
  // alternates and therefore gets the longer time-out.
  a.d().queue(nullptr, "10.9.0.11", "", {});
  ASSERT_TRUE(eventually([&] { return !a.attempts().empty(); }));
  // Leaves time for a wrongly admitted dial to show up before the list is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.attempts(),
            (std::vector<std::pair<std::string, std::chrono::milliseconds>>{{"10.9.0.11", dialLast}}));
  char ch;
  EXPECT_THROW(y->readSome(&ch, 1), abortError);  // the refused connection was closed
  fill(0);
}

TEST_F(handshakeTest, strangersHoldNoHandshakeForLongAndNeverBlockOwnDials) {
  peerInstance a(net, "127.0.0.2");
  // Two silent connections from one address are taken; a third is closed at once.
  std::vector<connPtr> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(dialFrom("127.0.0.9", a.port));
  char ch;
  // One second is less than the two of tlsDeadline, so a close within it must come from the limit
  // of two per address and not from the TLS deadline.
  silent[2]->setReadDeadline(clock::now() + 1s);
  EXPECT_EQ(codeOf([&] { silent[2]->readSome(&ch, 1); }), std::errc::connection_reset);
  // The others are dropped once the TLS deadline has passed.
  for (int i = 0; i < 2; ++i) {
    silent[i]->setReadDeadline(clock::now() + tlsDeadline + 2s);
    EXPECT_EQ(codeOf([&] { silent[i]->readSome(&ch, 1); }), std::errc::connection_reset) << i;
  }
  EXPECT_TRUE(eventually([&] { return a.idle(); }));
  EXPECT_EQ(a.d().handshakes.accepted(), 0u);
  std::vector<std::string> strangers;
  for (std::size_t i = 0; i < handshakesMax; ++i) strangers.push_back("10.9.1." + std::to_string(i + 1));
  // Twelve strangers fill the accepted side completely while the dialled side stays empty, which
  // shows that the two are counted apart.
  a.d().handshakes.crowd({}, strangers);
  // Accepted handshakes at their limit do not hold back a reconnect.
  a.d().queue(nullptr, "10.9.0.11", digest("saved"), {});
  ASSERT_TRUE(eventually([&] { return !a.attempts().empty(); }));
  EXPECT_EQ(a.attempts()[0].first, "10.9.0.11");
  a.d().handshakes.crowd({}, {});
}

struct alternatesCase {
  const char* name;
  std::vector<std::string> addresses;  // the first, then the alternates
  bool withKey;
  deviceRule rule;
  // bAnswers matters only without a key: a reconnect carries no user request, so b either trusts a
  // or refuses it, and asks nothing.
  bool bKnowsA, bAnswers;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> dials;
  bool session;
};

// Found by GoogleTest by its name and used to print the parameter, so that failures show the name
// of the case.
void PrintTo(const alternatesCase& c, std::ostream* os) {
  *os << c.name;
}

class alternates : public handshakeTest, public testing::WithParamInterface<alternatesCase> {};

TEST_P(alternates, dialOrderAndTimeouts) {
  const alternatesCase& c = GetParam();
  peerInstance a(net, "127.0.0.2"), b(net, "127.0.0.3");
  b.reachableAt("10.9.0.8");
  b.reachableAt("10.9.0.9");
  std::string key = c.withKey ? b.d().id : "";
  if (c.withKey) a.d().routes.load({{b.d().id, c.addresses.front()}}, {});
  if (c.bKnowsA) b.d().routes.load({{a.d().id, "-"}}, {});
  b.answer = c.bAnswers;
  a.setRule(b.d().id, c.rule);

  std::vector<std::string> rest(c.addresses.begin() + 1, c.addresses.end());
  a.d().queue(nullptr, c.addresses.front(), key, rest);
  // Between two addresses the instance is idle for a moment, since end runs before the next one is
  // queued. The count of attempts keeps the wait from finishing in that gap; >= lets surplus dials
  // through to the exact comparison below.
  ASSERT_TRUE(eventually([&] { return a.attempts().size() >= c.dials.size() && a.idle() && b.idle(); }));
  // A further alternate would be dialled right away by the task that gave up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.attempts(), c.dials);
  EXPECT_EQ(a.sessions.count(), c.session ? 1u : 0u);
}

const deviceRule plain{};
const deviceRule reconfirm{.Reconfirm = true};

INSTANTIATE_TEST_SUITE_P(handshake, alternates,
                         testing::Values(alternatesCase{"closedThenAlternate",
                                                        {"10.9.0.7", "10.9.0.8"},
                                                        true,
                                                        plain,
                                                        true,
                                                        true,
                                                        {{"10.9.0.7", dialAlternate}, {"10.9.0.8", dialLast}},
                                                        true},
                                         alternatesCase{"stopsAtAnOwnAddress",
                                                        {"10.9.0.7", "192.168.50.1", "10.9.0.8"},
                                                        true,
                                                        plain,
                                                        true,
                                                        true,
                                                        {{"10.9.0.7", dialAlternate}},
                                                        false},
                                         alternatesCase{"failedHandshakeTriesOn",
                                                        {"10.9.0.9", "10.9.0.8"},
                                                        true,
                                                        plain,
                                                        false,
                                                        true,
                                                        {{"10.9.0.9", dialAlternate}, {"10.9.0.8", dialLast}},
                                                        false},
                                         alternatesCase{"reconfirmStopsAfterAFailedHandshake",
                                                        {"10.9.0.9", "10.9.0.8"},
                                                        true,
                                                        reconfirm,
                                                        true,
                                                        true,
                                                        {{"10.9.0.9", dialAlternate}},
                                                        false},
                                         alternatesCase{"successEndsTheList",
                                                        {"10.9.0.9", "10.9.0.8"},
                                                        true,
                                                        plain,
                                                        true,
                                                        true,
                                                        {{"10.9.0.9", dialAlternate}},
                                                        true},
                                         alternatesCase{"aDeclinedNewPairingIsNotRetried",
                                                        {"10.9.0.9", "10.9.0.8"},
                                                        false,
                                                        plain,
                                                        true,
                                                        false,
                                                        {{"10.9.0.9", dialAlternate}},
                                                        false},
                                         alternatesCase{"aNewPairingTriesOnAfterADialFailure",
                                                        {"10.9.0.7", "10.9.0.8"},
                                                        false,
                                                        plain,
                                                        true,
                                                        true,
                                                        {{"10.9.0.7", dialAlternate}, {"10.9.0.8", dialLast}},
                                                        true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(reserve, decidesTrustAndAgesPrompts) {
  testInstance t;
  fakeSessions s;
  clock::time_point now = clock::now();
  pairingOptions o;
  t.d->setSessions(s.handle());
  o.now = [&] { return now; };
  auto p = pairingService::create(*t.d, std::move(o));
  pairingService& pr = *p;
  const std::string saved = digest("saved"), fresh = digest("fresh");
  t.d->routes.load({{saved, "10.0.0.5"}}, {});
  auto release = [&](const std::string& key) { t.d->handshakes.leave(key); };

  struct {
    const char* what;
    std::string key, path;
    bool dialled, userRequested;
    // Added to the running clock before the step, not counted from the start. Prompt 1 is at 0 s
    // and its repeat at 14 s, still inside the 15-second window. Prompts 2 to 4 follow at 14 s and
    // make four, so a fifth address is refused. At 16 s prompt 1 has aged out and may ask again,
    // which brings the count back to four and keeps the fifth address out.
    clock::duration later;
    bool trusted, allowed;
  } steps[] = {
      {"saved, by itself", saved, "10.0.0.5", false, false, 0s, true, true},
      {"unknown, by itself", fresh, "10.0.0.6", false, false, 0s, false, false},
      {"saved, user-requested", saved, "10.0.0.5", true, true, 0s, false, true},
      {"dialled new pairing", fresh, "10.0.0.6", true, true, 0s, false, true},
      {"prompt 1", fresh, "10.0.1.1", false, true, 0s, false, true},
      {"same address again", fresh, "10.0.1.1", false, true, 14s, false, false},
      {"prompt 2", fresh, "10.0.1.2", false, true, 0s, false, true},
      {"prompt 3", fresh, "10.0.1.3", false, true, 0s, false, true},
      {"prompt 4", fresh, "10.0.1.4", false, true, 0s, false, true},
      {"a fifth address", fresh, "10.0.1.5", false, true, 0s, false, false},
      {"after the window, prompt 1 aged out", fresh, "10.0.1.1", false, true, 2s, false, true},
      {"the others are still there", fresh, "10.0.1.5", false, true, 0s, false, false},
  };
  for (const auto& st : steps) {
    now += st.later;
    reservation r = pr.reserve(st.key, st.path, st.dialled, st.userRequested);
    EXPECT_EQ(r.trusted, st.trusted) << st.what;
    EXPECT_EQ(r.allowed, st.allowed) << st.what;
    // The second attempt is dialled and user-requested, so the prompt limits do not apply and only
    // the joining key can refuse it. The key is then released, or the next step with it would
    // fail.
    if (r.allowed) {
      // While one handshake holds the key, another is refused.
      EXPECT_FALSE(pr.reserve(st.key, st.path, true, true).allowed) << st.what;
      release(st.key);
    }
  }

  // A rule that blocks or asks for confirmation again makes a saved computer a stranger.
  for (deviceRule rule : {deviceRule{.Mode = modeBlocked}, deviceRule{.Reconfirm = true}}) {
    // The routes still list the computer as saved, so only the rule can make the difference.
    // Without trust and without a user's request, the reservation is refused.
    auto settings = std::make_shared<desktopSettings>();
    settings->Devices[saved] = rule;
    t.settings.publish(settings);
    EXPECT_FALSE(pr.reserve(saved, "10.0.0.5", false, false).allowed);
  }
  t.paused = true;
  // The same call was allowed in the fourth step, so the pause alone explains the refusal.
  EXPECT_FALSE(pr.reserve(fresh, "10.0.0.6", true, true).allowed);
}

TEST(reserve, theCodeIsTheSameFromBothSides) {
  std::string a = digest("a"), b = digest("b");
  EXPECT_EQ(confirmationCode(a, b), confirmationCode(b, a));
  // Builds the code independently, smaller key first, with 12 written out so that a change of
  // codeLength is noticed here.
  EXPECT_EQ(confirmationCode(a, b), digest(std::min(a, b) + std::max(a, b)).substr(0, 12));
  EXPECT_NE(confirmationCode(a, b), confirmationCode(a, digest("c")));
}

TEST_F(handshakeTest, pairCandidateTakesOnlyOfferedRecordsAndAddsTheOtherAddresses) {
  peerInstance a(net, "127.0.0.2");
  std::string token = digest("peer token");
  a.d().discover("10.9.0.7", std::string(beaconMagic) + token);
  a.d().discover("10.9.0.6", std::string(beaconMagic) + token);
  a.d().discover("10.9.0.5", std::string(beaconMagic) + digest("other"));
  auto offered = a.d().candidates();
  ASSERT_EQ(offered.size(), 2u);
  candidatePtr pick = offered[0]->token == token ? offered[0] : offered[1];
  EXPECT_EQ(pick->ip, "10.9.0.6");

  EXPECT_FALSE(a.pair->pairCandidate(nullptr));
  EXPECT_FALSE(a.pair->pairCandidate(std::make_shared<candidate>(*pick)));  // a copy is not the record
  a.t.paused = true;
  EXPECT_FALSE(a.pair->pairCandidate(pick));
  a.t.paused = false;
  EXPECT_TRUE(a.pair->pairCandidate(pick));
  // Neither address leads anywhere, so both dials fail at once: the picked one with the short
  // time-out, then the alternate with the long one because nothing is left after it.
  ASSERT_TRUE(eventually([&] { return a.attempts().size() == 2 && a.idle(); }));
  EXPECT_EQ(a.attempts(), (std::vector<std::pair<std::string, std::chrono::milliseconds>>{
                              {"10.9.0.6", dialAlternate}, {"10.9.0.7", dialLast}}));
}

}  // namespace
}  // namespace ferrow
