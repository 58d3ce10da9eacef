// Why two computers do not see each other, on the bed: each cause made for real (a firewall on
// either computer, broadcasts that never leave, a tunnel's route, two subnets, a program on the
// port) is named by "Ferrow --check-network" within its 6 seconds, and following the fix it gives
// brings the computers together.
#include <nlohmann/json.hpp>

#include <sstream>

#include "tests/system/fixture.h"
#include "tests/system/systemtail.h"

namespace ferrow::bed {
namespace {

// The check's whole run, and a little for starting the program in the computer.
constexpr auto checkLimit = 6500ms;

struct checkRun {
  int code = -1;
  nlohmann::json doc;
  std::chrono::milliseconds took{};

  const nlohmann::json& find(const std::string& check) const {
    for (const auto& c : doc["checks"])
      if (c["check"] == check) return c;
    throw std::runtime_error("no check " + check);
  }
  std::string cause(const std::string& check) const { return find(check)["cause"]; }
  std::string fix(const std::string& check) const { return find(check)["fix"]; }
  std::string failing() const {
    std::string out;
    for (const auto& c : doc["checks"])
      if (!c["ok"].get<bool>())
        out += c["check"].get<std::string>() + ": " + c["text"].get<std::string>() + "; ";
    return out;
  }
};

class netcheckTest : public bedTest {
 protected:
  void SetUp() override {
    bedTest::SetUp();
    if (IsSkipped()) return;
    if (program("nft").empty()) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
  }

  // "Ferrow --check-network --json" on the computer, as its user would run it there.
  checkRun check(computer& c, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {FERROW_APP, "--check-network", "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto began = steady::now();
    auto p = must(c.startInside(argv, "log.check", {false, true}));
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = p->readOut(buf, sizeof buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    exitStatus st = p->wait();
    checkRun r;
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - began);
    r.code = st.code;
    r.doc = nlohmann::json::parse(out, nullptr, false);
    if (r.doc.is_discarded() || !r.doc.contains("checks")) throw std::runtime_error("not a report: " + out);
    EXPECT_LE(r.took, checkLimit);
    EXPECT_EQ(r.code, r.doc["ok"].get<bool>() ? 0 : 1);
    return r;
  }

  // Runs a command inside the computer's network, as root there.
  static void inside(const computer& c, const std::string& command) {
    ran r = run({"ip", "netns", "exec", c.netns(), "sh", "-c", command});
    if (!r.ok()) throw std::runtime_error(command + ": " + r.out);
  }
  // Does what a fix says, as the user would paste it into a root shell there.
  static void follow(const computer& c, std::string fix) {
    ASSERT_FALSE(fix.empty());
    for (std::size_t at; (at = fix.find("sudo ")) != std::string::npos;) fix.erase(at, 5);
    inside(c, fix);
  }

  static void dropPort(const computer& c) {
    inside(
        c,
        "nft add table inet filter && nft add chain inet filter input '{ type filter hook input priority 0; "
        "policy accept; }' && nft add rule inet filter input tcp dport 39482 drop && "
        "nft add rule inet filter input udp dport 39482 drop");
  }
};

TEST_F(netcheckTest, allGoodHoldsOnBothComputers) {
  computer& a = started("a");
  computer& b = started("b");
  checkRun r = check(a, {b.ip});
  EXPECT_EQ(r.code, 0) << r.failing();
  EXPECT_EQ(r.cause("peer"), "ok");
  EXPECT_EQ(r.cause("beacons-in"), "ok");
  EXPECT_EQ(r.cause("port-free"), "ok");  // held by Ferrow itself
  // Without an address the paired computer would be taken; none is paired here.
  checkRun alone = check(b);
  EXPECT_EQ(alone.code, 0) << alone.failing();
  EXPECT_EQ(alone.cause("peer"), "not-checked");
}

TEST_F(netcheckTest, nftablesDroppingThePortIsNamedOnEitherComputer) {
  computer& a = started("a");
  computer& b = started("b");
  dropPort(b);
  // From A: B answers ARP but not TCP 39482.
  checkRun fromA = check(a, {b.ip});
  EXPECT_EQ(fromA.cause("peer"), "peer-firewall") << fromA.failing();
  EXPECT_EQ(fromA.fix("peer"), "sudo Ferrow --check-network");
  // There, the check names B's own rules and the commands that open them.
  checkRun onB = check(b, {a.ip});
  EXPECT_EQ(onB.cause("ports"), "firewall-drops") << onB.failing();
  EXPECT_EQ(onB.fix("ports"),
            "sudo nft insert rule inet filter input tcp dport 39482 accept && sudo nft insert rule inet "
            "filter input "
            "udp dport 39482 accept");
  follow(b, onB.fix("ports"));
  checkRun after = check(a, {b.ip});
  EXPECT_EQ(after.code, 0) << after.failing();
}

TEST_F(netcheckTest, broadcastsDroppedAreNamed) {
  computer& a = started("a");
  computer& b = started("b");
  // B's beacons to the LAN's broadcast address never leave it.
  inside(b,
         "nft add table inet beacons && nft add chain inet beacons out '{ type filter hook output priority "
         "0; }' && "
         "nft add rule inet beacons out ip daddr 10.77.0.255 drop");
  checkRun fromA = check(a, {b.ip});
  EXPECT_EQ(fromA.cause("beacons-in"), "no-beacons") << fromA.failing();
  EXPECT_EQ(fromA.cause("peer"), "ok");  // the computers can still meet by address
  checkRun onB = check(b, {a.ip});
  EXPECT_EQ(onB.cause("beacons-out"), "beacons-blocked") << onB.failing();
}

TEST_F(netcheckTest, aTunnelsRouteForTheOtherComputerIsNamedAndTheFixRoutesItBack) {
  computer& a = started("a");
  computer& b = started("b");
  inside(a,
         "ip tuntap add tun0 mode tun && ip addr add 10.99.0.1/24 dev tun0 && ip link set tun0 up && "
         "ip route add " +
             b.ip + "/32 dev tun0");
  checkRun r = check(a, {b.ip});
  EXPECT_EQ(r.cause("route"), "tunnel-route") << r.failing();
  EXPECT_EQ(r.fix("route"), "sudo ip route replace " + b.ip + "/32 dev eth0");
  follow(a, r.fix("route"));
  checkRun after = check(a, {b.ip});
  EXPECT_EQ(after.cause("route"), "ok") << after.failing();
  EXPECT_EQ(after.cause("peer"), "ok");
}

TEST_F(netcheckTest, twoSubnetsAreNamed) {
  computer& a = started("a");
  computer* b = must(bed_->add("b", "1234", 1));
  must(b->start());
  checkRun r = check(a, {b->ip});
  EXPECT_EQ(r.cause("subnet"), "other-subnet") << r.failing();
  EXPECT_EQ(r.code, 1);
}

TEST_F(netcheckTest, aProgramOnThePortIsNamedAndEndingItFreesThePort) {
  computer* a = must(bed_->add("a", "1234"));
  auto holder = must(a->startInside({"python3", "-c",
                                     "import socket, sys, time\ns = socket.socket()\ns.bind(('0.0.0.0', "
                                     "39482))\ns.listen()\nprint('ready')\n"
                                     "sys.stdout.flush()\ntime.sleep(120)"},
                                    "log.holder", {false, true}));
  char ready[8];
  ASSERT_TRUE(holder->readOut(ready, sizeof ready));
  checkRun r = check(*a);
  EXPECT_EQ(r.cause("port-free"), "port-held") << r.failing();
  EXPECT_NE(r.find("port-free")["text"].get<std::string>().find("python3"), std::string::npos);
  follow(*a, r.fix("port-free"));
  holder->wait();
  checkRun after = check(*a);
  EXPECT_EQ(after.cause("port-free"), "ok") << after.failing();
}

TEST_F(netcheckTest, anInstalledTailscaleClientSignedOutIsNamedUntilItSignsIn) {
  systemTailnet tail;
  computer* a = must(bed_->add("a", "1234"));
  must(tail.join(*a, false));
  checkRun out = check(*a);
  EXPECT_EQ(out.cause("tailscale"), "tailscale-logged-out") << out.failing();
  EXPECT_EQ(out.fix("tailscale"), "sudo tailscale up");
  must(tail.signIn(*a, true));
  checkRun in = check(*a);
  EXPECT_EQ(in.cause("tailscale"), "ok") << in.failing();
}

// The same check from the window: "检查网络…" on the connections page, the other computer's
// address typed in, the finding and its fix on screen.
TEST_F(netcheckTest, theWindowNamesTheCauseWithItsFixToCopy) {
  computer& a = started("a");
  computer& b = started("b");
  dropPort(a);
  must(openTab(a, "连接与同步"));
  ASSERT_TRUE(a.press("检查网络…")) << shownControls(a);
  const std::string title = "检查网络";
  std::optional<control> field;
  ASSERT_TRUE(waitFor(
      [&] {
        field = a.find("text", "另一台电脑的地址", title);
        return field.has_value();
      },
      5s))
      << shownControls(a);
  a.desk().click(field->centreX(), field->centreY());
  a.desk().key("ctrl+a");
  a.desk().type(b.ip);
  auto began = steady::now();
  ASSERT_TRUE(a.press("开始检查", title)) << shownControls(a);
  ASSERT_TRUE(waitFor([&] { return a.find("push button", "复制 · 防火墙", title).has_value(); }, 8s))
      << shownControls(a);
  EXPECT_LE(steady::now() - began, 7s);
  EXPECT_TRUE(a.find("label", "本机防火墙拦截了来自局域网的 TCP 和 UDP 39482", title)) << shownControls(a);
  EXPECT_TRUE(a.find("text", "修复命令 · 防火墙", title)) << shownControls(a);
  // A's rules drop B's beacons too, which the app's discovery then no longer hears.
  EXPECT_TRUE(a.find("label", "发现 2 个问题", title)) << shownControls(a);
  ASSERT_TRUE(a.press("完成", title));
}

}  // namespace
}  // namespace ferrow::bed
