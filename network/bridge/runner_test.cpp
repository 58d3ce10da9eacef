// The runner and its attempts against stand-in tailscaleds: the real driver, real sockets.
#include "network/bridge/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "network/bridge/snapshot.h"
#include "network/io/socket.h"
#include "network/node/tailscaled.h"
#include "network/standin/standin_net.h"

namespace ferrow::bridge {
namespace {

using nlohmann::json;
using standin::standinNet;
using namespace std::chrono_literals;

json selfOf(const std::string& id, const std::string& ip) {
  return {{"ID", id}, {"UserID", 5}, {"TailscaleIPs", {ip, "fd7a:115c:a1e0::" + id}}};
}

json peerOf(const std::string& id, const std::string& host, const std::string& ip,
            const std::string& wire = "") {
  return {{"Key", "nodekey:" + id}, {"ID", id},    {"UserID", 5}, {"HostName", host}, {"Online", true},
          {"TailscaleIPs", {ip}},   {"Wire", wire}};
}

// One bridge run on a thread, its input and output as pipes.
class bridgeRun {
 public:
  bridgeRun(const standinNet& net, const std::string& name,
            std::chrono::milliseconds listenLimit = listenWait) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    inR_.reset(in[0]);
    inW_.reset(in[1]);
    outR_.reset(out[0]);
    outW_.reset(out[1]);
    writer_ = std::make_unique<noticeWriter>(outW_.get());
    runSettings s;
    s.input = inR_.get();
    s.out = writer_.get();
    s.tick = 200ms;
    s.listenLimit = listenLimit;
    s.tempRoot = net.dir();
    auto opt = net.options(name);
    s.makeNode = [opt] { return std::make_unique<embedded::tailscaledNode>(opt); };
    task_ = std::jthread([this, s] {
      result_ = run(s);
      if (!result_) writer_->emit(errorNotice(result_.error()));  // as main does
      finished_ = embedded::clock::now();
      outW_.reset();
    });
  }
  ~bridgeRun() {
    inW_.reset();
    if (task_.joinable()) task_.join();
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(inW_.get(), l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // The next notice, raw; empty at the end of output or after limit.
  std::string nextLine(std::chrono::milliseconds limit = 15s) {
    auto until = embedded::clock::now() + limit;
    for (;;) {
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf + 1);
        buf_.erase(0, lf + 1);
        return line;
      }
      embedded::context ctx;
      if (embedded::waitFor(outR_.get(), POLLIN, ctx, until) != embedded::waited::ready) return {};
      char chunk[4096];
      ssize_t n = ::read(outR_.get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Notices up to the first that pred accepts; every line must parse with the eight keys, and
  // the two of a reason only with one.
  json waitFor(const std::function<bool(const json&)>& pred, std::vector<json>* seen = nullptr,
               std::chrono::milliseconds limit = 20s) {
    auto until = embedded::clock::now() + limit;
    while (embedded::clock::now() < until) {
      std::string line =
          nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(until - embedded::clock::now()));
      if (line.empty()) break;
      json n = json::parse(line, nullptr, false);
      EXPECT_TRUE(n.is_object() &&
                  (n.size() == 8 || (n.size() == 10 && n.value("Reason", "") != "" && n.contains("Need"))))
          << line;
      if (seen) seen->push_back(n);
      if (pred(n)) return n;
    }
    return nullptr;
  }
  json waitState(const std::string& state, std::vector<json>* seen = nullptr) {
    return waitFor([&](const json& n) { return n.value("State", "") == state; }, seen);
  }

  // Sends "stop" and waits for the run; returns how long it took to end.
  embedded::clock::duration stop() {
    auto from = embedded::clock::now();
    send("stop");
    task_.join();
    return finished_ - from;
  }
  void closeInput() { inW_.reset(); }
  void join() { task_.join(); }
  const embedded::outcome<>& result() const { return result_; }

 private:
  embedded::fileDesc inR_, inW_, outR_, outW_;
  std::unique_ptr<noticeWriter> writer_;
  std::jthread task_;
  embedded::outcome<> result_ = embedded::failure{"not run"};
  embedded::clock::time_point finished_;
  std::string buf_;
};

TEST(Runner, SignInThenDevicesAsTheyComeAndGo) {
  standinNet net;
  json c = {{"Self", selfOf("nA", "100.64.0.1")},
            {"AuthURL", "https://login.tailscale.com/a/first"},
            {"AuthDelayMs", 600},
            {"SignedIn", false},
            {"Peers", json::array()}};
  net.write("a", c);
  bridgeRun b(net, "a");

  std::vector<json> seen;
  json login = b.waitState("login", &seen);
  ASSERT_FALSE(login.is_null());
  EXPECT_EQ(login["URL"], "https://login.tailscale.com/a/first");
  // The address came late: the node was reported as starting first.
  EXPECT_EQ(seen.front()["State"], "starting");
  // Repeats of the same address carry no URL; a changed one is reported once.
  json again = b.waitState("login");
  EXPECT_EQ(again["URL"], "");
  c["AuthURL"] = "https://login.tailscale.com/a/second";
  net.write("a", c);
  json changed = b.waitFor([](const json& n) { return n.value("URL", "") != ""; });
  EXPECT_EQ(changed["URL"], "https://login.tailscale.com/a/second");
  EXPECT_EQ(changed["State"], "login");

  c["SignedIn"] = true;
  c["StartingMs"] = 500;
  net.write("a", c);
  seen.clear();
  json ready = b.waitState("ready", &seen);
  ASSERT_FALSE(ready.is_null());
  EXPECT_EQ(ready["Self"], "100.64.0.1");
  EXPECT_EQ(ready["URL"], "");
  EXPECT_TRUE(ready["Devices"].is_null());
  EXPECT_EQ(seen.front()["State"], "starting");  // Starting comes between

  // A bridge peer appears; a peer that is no bridge does not.
  c["Peers"] = {peerOf("nB", "ferrow-0b", "100.64.0.2"), peerOf("nC", "laptop", "100.64.0.3")};
  net.write("a", c);
  json offered = b.waitFor([](const json& n) { return n["Devices"].is_array(); });
  ASSERT_EQ(offered["Devices"].size(), 1u);
  EXPECT_EQ(offered["Devices"][0]["Code"], deviceCode("nA", "nB", 5));
  EXPECT_EQ(offered["Devices"][0]["Label"], "ferrow-0b  \u00b7  100.64.0.2");
  EXPECT_EQ(offered["Devices"][0]["IP"], "100.64.0.2");

  struct {
    const char* what;
    const char* field;
  } goes[] = {{"offline", "Online"}, {"expired", "Expired"}};
  for (const auto& g : goes) {
    c["Peers"][0] = peerOf("nB", "ferrow-0b", "100.64.0.2");
    net.write("a", c);
    EXPECT_FALSE(b.waitFor([](const json& n) { return n["Devices"].is_array(); }).is_null()) << g.what;
    c["Peers"][0][g.field] = std::string(g.field) == "Expired";
    net.write("a", c);
    EXPECT_FALSE(
        b.waitFor([](const json& n) { return n["State"] == "ready" && n["Devices"].is_null(); }).is_null())
        << g.what;
  }

  auto took = b.stop();
  EXPECT_TRUE(b.result().ok()) << b.result().error().text;
  EXPECT_LT(took, 3s + 6s);  // log-out within 3 s, then the daemon's own end
  std::string log = net.log("a");
  EXPECT_NE(log.find("start ferrow-"), std::string::npos) << log;
  EXPECT_NE(log.find("shields-up"), std::string::npos) << log;
  auto logout = log.find("logout"), term = log.find("sigterm");
  ASSERT_NE(logout, std::string::npos) << log;
  EXPECT_LT(logout, term);
}

TEST(Runner, StartingIsSaidBeforeTheDaemonIsUp) {
  standinNet net;
  net.write("a", {{"Self", selfOf("nA", "100.64.0.1")}, {"SignedIn", true}, {"SocketDelayMs", 2000}});
  bridgeRun b(net, "a");
  json first = b.waitFor([](const json&) { return true; });
  EXPECT_EQ(first["State"], "starting");
  // Nothing was asked of the daemon yet: its socket is not even there.
  EXPECT_EQ(net.log("a").find("login-interactive"), std::string::npos) << net.log("a");
  EXPECT_FALSE(b.waitState("ready").is_null());
}

TEST(Runner, EndOfInputEndsTheRunAndRemovesItsFolder) {
  standinNet net;
  net.write("a", {{"Self", selfOf("nA", "100.64.0.1")}, {"SignedIn", true}, {"AuthURL", ""}});
  bridgeRun b(net, "a");
  ASSERT_FALSE(b.waitState("ready").is_null());
  int folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(net.dir()))
    if (e.path().filename().string().starts_with("ferrow-ts-")) {
      ++folders;
      EXPECT_TRUE(std::filesystem::exists(e.path() / "ts.sock"));
      EXPECT_EQ(std::filesystem::status(e.path()).permissions(), std::filesystem::perms::owner_all);
    }
  EXPECT_EQ(folders, 1);
  b.closeInput();
  b.join();
  EXPECT_TRUE(b.result().ok());
  EXPECT_NE(net.log("a").find("logout"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(net.dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("ferrow-ts-")) << e.path();
}

TEST(Runner, MissingDaemonEndsTheRunWithAnError) {
  standinNet net;
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  embedded::fileDesc r(in[0]), w(in[1]);
  noticeWriter out(-1);
  runSettings s;
  s.input = r.get();
  s.out = &out;
  auto opt = net.options("a");
  opt.program = (net.dir() / "no-such-tailscaled").string();
  s.makeNode = [opt] { return std::make_unique<embedded::tailscaledNode>(opt); };
  auto result = run(s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "tailscaled not found");
}

// Two bridges, each on its own stand-in, that reach each other only through the stand-ins.
struct pair {
  standinNet net;
  json a, b;
  std::unique_ptr<bridgeRun> ra, rb;
  std::chrono::milliseconds listenLimit = listenWait;

  // liar's daemon answers who-is about the other with whoIs; bControl goes into b's control (b
  // is the side that listens).
  void start(const std::string& liar = "", const json& whoIs = nullptr,
             const json& bControl = json::object()) {
    a = {{"Self", selfOf("nA", "100.64.0.1")}, {"SignedIn", true}, {"Wire", "127.0.0.1:0"}};
    b = {{"Self", selfOf("nB", "100.64.0.2")}, {"SignedIn", true}, {"Wire", "127.0.0.1:0"}};
    b.update(bControl);
    net.write("a", a);
    net.write("b", b);
    ra = std::make_unique<bridgeRun>(net, "a", listenLimit);
    rb = std::make_unique<bridgeRun>(net, "b", listenLimit);
    a["Peers"] = json::array({peerOf("nB", "ferrow-0b", "100.64.0.2", net.wire("b"))});
    b["Peers"] = json::array({peerOf("nA", "ferrow-0a", "100.64.0.1", net.wire("a"))});
    if (liar == "a") a["Peers"][0]["WhoIs"] = whoIs;
    if (liar == "b") b["Peers"][0]["WhoIs"] = whoIs;
    net.write("a", a);
    net.write("b", b);
  }
  static std::string codeOn(bridgeRun& r) {
    json n = r.waitFor([](const json& x) { return x["Devices"].is_array(); });
    return n.is_null() ? "" : n["Devices"][0]["Code"].get<std::string>();
  }
};

// The app's side of the hand-over: connect, present the token, then speak.
embedded::connection takeOver(const json& socket, const std::string& first = "") {
  embedded::context ctx;
  auto c = embedded::dialTcp("127.0.0.1", socket["Port"].get<uint16_t>(), ctx.within(3s));
  EXPECT_TRUE(c.ok());
  if (!c) return {};
  std::string token;
  std::string hex = socket["Token"];
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    token += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_TRUE(embedded::writeAll(c->fd.get(), token + first, ctx));
  return std::move(c.value());
}

std::string readAll(embedded::connection& c, std::size_t n) {
  std::string got;
  embedded::context ctx;
  embedded::readExactly(c, n, got, ctx, embedded::clock::now() + 10s);
  return got;
}

TEST(Relay, BothSelectEachOtherAndBytesFlowBothWays) {
  pair p;
  p.start();
  std::string codeA = pair::codeOn(*p.ra), codeB = pair::codeOn(*p.rb);
  ASSERT_FALSE(codeA.empty());
  EXPECT_NE(codeA, codeB);  // each bridge names the other in its own terms
  p.ra->send("select " + codeA);
  p.rb->send("select " + codeB);
  json sa = p.ra->waitState("socket"), sb = p.rb->waitState("socket");
  ASSERT_FALSE(sa.is_null());
  ASSERT_FALSE(sb.is_null());
  EXPECT_EQ(sa["Client"], true);  // "nA" < "nB": A dials
  EXPECT_EQ(sb["Client"], false);
  EXPECT_EQ(sa["IP"], "100.64.0.2");
  EXPECT_EQ(sb["IP"], "100.64.0.1");
  EXPECT_EQ(sa["Token"].get<std::string>().size(), 64u);
  EXPECT_NE(sa["Token"], sb["Token"]);
  EXPECT_NE(p.net.log("b").find("shields down"), std::string::npos);  // only the listener opens up
  EXPECT_EQ(p.net.log("a").find("shields down"), std::string::npos);

  // A wrong token first: that connection is closed, the right one still gets in.
  {
    embedded::context ctx;
    auto wrong = embedded::dialTcp("127.0.0.1", sb["Port"].get<uint16_t>(), ctx.within(3s));
    ASSERT_TRUE(wrong.ok());
    ASSERT_TRUE(embedded::writeAll(wrong->fd.get(), std::string(32, 'x'), ctx));
    std::string none;
    EXPECT_FALSE(embedded::readExactly(wrong.value(), 1, none, ctx, embedded::clock::now() + 5s));
  }
  // The token and the first protocol bytes in one write: exactly the token is taken.
  auto appA = takeOver(sa, "hello from A");
  auto appB = takeOver(sb);
  EXPECT_EQ(readAll(appB, 12), "hello from A");
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  std::jthread sender([&] {
    embedded::context ctx;
    EXPECT_TRUE(embedded::writeAll(appB.fd.get(), big, ctx));
    ::shutdown(appB.fd.get(), SHUT_WR);  // B is done talking, still listening
  });
  EXPECT_EQ(readAll(appA, big.size()) == big, true);
  sender.join();
  std::string after;
  embedded::context ctx;
  EXPECT_FALSE(embedded::readExactly(appA, 1, after, ctx,
                                     embedded::clock::now() + 5s));  // the half-close came through
  EXPECT_TRUE(embedded::writeAll(appA.fd.get(), "last words", ctx));
  EXPECT_EQ(readAll(appB, 10), "last words");

  // A closes: the relay ends on both sides and both selections clear.
  appA.fd.reset();
  appB.fd.reset();
  for (bridgeRun* r : {p.ra.get(), p.rb.get()})
    EXPECT_FALSE(
        r->waitFor([](const json& n) { return n["State"] == "ready" && n["Devices"].is_array(); }).is_null());
  EXPECT_TRUE(p.ra->waitFor([](const json& n) { return n["State"] == "ready"; }).is_object());
  EXPECT_LT(p.ra->stop(), 9s);
  EXPECT_LT(p.rb->stop(), 9s);
}

TEST(Relay, WhoIsNamingAnotherNodeOrUserRefusesTheAttempt) {
  struct {
    const char* what;
    const char* liar;  // whose check sees the wrong answer: "a" dials, "b" listens
    json whoIs;
  } cases[] = {
      {"dialler sees another node", "a", {{"StableID", "nX"}}},
      {"dialler sees another user", "a", {{"User", 9}}},
      {"listener sees another node", "b", {{"StableID", "nX"}}},
      {"listener sees another user", "b", {{"User", 9}}},
  };
  for (const auto& c : cases) {
    pair p;
    p.start(c.liar, c.whoIs);
    std::string codeA = pair::codeOn(*p.ra), codeB = pair::codeOn(*p.rb);
    p.ra->send("select " + codeA);
    p.rb->send("select " + codeB);
    // The connection is made over the tailnet; the side that sees the wrong answer never hands it
    // to its app, and keeps its attempt going while the selection stands.
    ASSERT_TRUE(standinNet::waitUntil([&] { return p.net.log("b").find("inbound") != std::string::npos; }))
        << c.what;
    bridgeRun& refusing = std::string(c.liar) == "a" ? *p.ra : *p.rb;
    std::vector<json> seen;
    refusing.waitFor([](const json&) { return false; }, &seen, 3s);
    ASSERT_FALSE(seen.empty()) << c.what;
    for (const auto& n : seen) EXPECT_NE(n["State"], "socket") << c.what;
    EXPECT_EQ(seen.back()["State"], "pairing") << c.what;
    p.ra->stop();
    p.rb->stop();
  }
}

json withReason(bridgeRun& r) {
  return r.waitFor([](const json& n) { return n["State"] == "ready" && n.value("Reason", "") != ""; });
}

TEST(Relay, NobodyDiallingInClosesTheDoorAfterTheBound) {
  pair p;
  p.listenLimit = 1500ms;
  p.start();
  // Only the listening side selects: nobody dials in.
  p.rb->send("select " + pair::codeOn(*p.rb));
  ASSERT_TRUE(
      standinNet::waitUntil([&] { return p.net.log("b").find("shields down") != std::string::npos; }));
  json ended = withReason(*p.rb);
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["Reason"], "wait-ended");
  EXPECT_EQ(ended["Need"], "");
  std::string log = p.net.log("b");
  auto down = log.find("shields down"), up = log.find("shields up", down),
       cleared = log.find("serve {}", down);
  EXPECT_NE(up, std::string::npos) << log;
  EXPECT_NE(cleared, std::string::npos) << log;
  // The selection ended; the reason stands until the user selects again.
  json next = p.rb->waitFor([](const json&) { return true; });
  EXPECT_EQ(next["State"], "ready");
  EXPECT_EQ(next["Reason"], "wait-ended");
  p.rb->send("select ");
  EXPECT_FALSE(p.rb->waitFor([](const json& n) { return !n.contains("Reason"); }).is_null());
  p.ra->stop();
  p.rb->stop();
}

TEST(Relay, AListenerThatCannotListenSaysWhy) {
  struct {
    const char* what;
    json control;
    const char* reason;
    const char* need;
  } cases[] = {
      {"daemon too old for the forward", {{"Version", "1.90.9-t0"}}, "old-daemon", "1.91"},
      {"daemon refuses the forward", {{"RefuseServe", true}}, "no-listen", ""},
  };
  for (const auto& c : cases) {
    pair p;
    p.start("", nullptr, c.control);
    p.rb->send("select " + pair::codeOn(*p.rb));
    json ended = withReason(*p.rb);
    ASSERT_FALSE(ended.is_null()) << c.what;
    EXPECT_EQ(ended["Reason"], c.reason) << c.what;
    EXPECT_EQ(ended["Need"], c.need) << c.what;
    EXPECT_EQ(p.net.log("b").find("shields down"), std::string::npos) << c.what;
    p.ra->stop();
    p.rb->stop();
  }
}

// The listening side's daemon refuses to raise its shields again as the listener closes: after
// one more try the node is shut down, so nothing of the computer stays reachable, and the run
// ends saying why. A single refusal is met by the second try.
TEST(Relay, ShieldsThatStayDownEndTheNode) {
  enum closes { afterBound, onDeselect, onAccept };
  struct {
    const char* what;
    closes when;
    int refusals;
  } cases[] = {
      {"nobody dialled in within the bound", afterBound, 2},
      {"the selection was withdrawn", onDeselect, 2},
      {"the peer was accepted", onAccept, 2},
      {"refused once, then raised", afterBound, 1},
  };
  for (const auto& c : cases) {
    pair p;
    if (c.when == afterBound) p.listenLimit = 1500ms;
    p.start("", nullptr, {{"RefuseShieldsUp", c.refusals}});
    std::string wire = p.a["Peers"][0]["Wire"];
    if (c.when == onAccept) p.ra->send("select " + pair::codeOn(*p.ra));
    p.rb->send("select " + pair::codeOn(*p.rb));
    ASSERT_TRUE(standinNet::waitUntil([&] {
      return p.net.log("b").find("shields down") != std::string::npos;
    })) << c.what;
    if (c.when == onDeselect) p.rb->send("select ");
    auto refused = [&] {
      std::string log = p.net.log("b");
      std::size_t n = 0;
      for (auto at = log.find("shields up refused"); at != std::string::npos;
           at = log.find("shields up refused", at + 1))
        ++n;
      return n;
    };

    if (c.refusals == 1) {
      json ended = withReason(*p.rb);
      ASSERT_FALSE(ended.is_null()) << c.what;
      EXPECT_EQ(ended["Reason"], "wait-ended") << c.what;
      std::string log = p.net.log("b");
      EXPECT_LT(log.find("shields up refused"), log.find("shields up\n")) << log;
      EXPECT_EQ(refused(), 1u) << log;
      EXPECT_EQ(log.find("sigterm"), std::string::npos) << log;
      EXPECT_TRUE(p.rb->stop() < 9s && p.rb->result().ok()) << c.what;
      p.ra->stop();
      continue;
    }

    std::vector<json> seen;
    json last = p.rb->waitFor([](const json& n) { return n["State"] == "error"; }, &seen);
    ASSERT_FALSE(last.is_null()) << c.what;
    EXPECT_EQ(last["Reason"], "inbound-stuck") << c.what;
    p.rb->join();
    ASSERT_FALSE(p.rb->result().ok()) << c.what;
    EXPECT_TRUE(p.rb->result().error().nodeEnded) << p.rb->result().error().text;
    // The connection that came in died with the node: it was never handed to the app.
    for (const auto& n : seen) EXPECT_NE(n["State"], "socket") << c.what;
    std::string log = p.net.log("b");
    EXPECT_EQ(refused(), 2u) << log;
    EXPECT_LT(log.rfind("shields up refused"), log.find("sigterm")) << log;
    EXPECT_EQ(log.find("shields up\n", log.find("shields down")), std::string::npos) << log;
    // Nothing serves the tailnet any more.
    auto colon = wire.rfind(':');
    embedded::context ctx;
    EXPECT_FALSE(embedded::dialTcp(wire.substr(0, colon),
                                   static_cast<uint16_t>(std::stoi(wire.substr(colon + 1))), ctx.within(2s))
                     .ok())
        << c.what;
    p.ra->stop();
  }
}

}  // namespace
}  // namespace ferrow::bridge
