#include "network/members/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "network/members/address.h"
#include "network/members/standin.h"

namespace ferrow::bridge {
namespace {

using namespace std::chrono_literals;

const std::vector<statusReader> readers{
    {"netbird", {"status", "--json"}, {"/nb"}},
    {"easytier", {"-o", "json", "peer"}, {"/et"}},
    {"wireguard", {"show", "all", "allowed-ips"}, {"/wg"}},
};

TEST(QueryMembers, MergesWhatArrivesInTime) {
  std::vector<std::string> asked;
  std::mutex mu;
  auto read = [&](const deadline& until, const std::string& source, const std::vector<std::string>& args,
                  const std::vector<std::string>& paths) -> std::string {
    {
      std::lock_guard lock(mu);
      asked.push_back(source + " " + args.back() + " " + paths[0]);
    }
    if (source == "netbird")
      return R"({"peers": {"details": [{"netbirdIp": "100.92.2.2", "fqdn": "anna"},
                                       {"netbirdIp": "100.92.3.3", "fqdn": "bert"}]}})";
    if (source == "easytier")
      return R"([{"ipv4": "100.92.3.3", "hostname": "bert-et", "cost": "p2p"},
                 {"ipv4": "10.144.0.2", "hostname": "carl", "cost": "p2p"},
                 {"ipv4": "10.0.0.7", "hostname": "self", "cost": "p2p"}])";
    // Answers only after the deadline has passed.
    std::this_thread::sleep_until(until.at + 100ms);
    return "wg0\tk=\t10.8.0.2/32\n";
  };
  auto got = queryMembers(deadline::within(400ms), readers, {"10.0.0.7"}, read);
  // bert is reported differently by two tools; wireguard came too late.
  std::vector<memberHint> want{{"10.144.0.2", "carl", "easytier"}, {"100.92.2.2", "anna", "netbird"}};
  EXPECT_EQ(got, want);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"easytier peer /et", "netbird --json /nb",
                                             "wireguard allowed-ips /wg"}));
}

TEST(QueryMembers, ReturnsWhenAllHaveAnswered) {
  auto read = [](const deadline&, const std::string& source, const std::vector<std::string>&,
                 const std::vector<std::string>&) -> std::string {
    return source == "wireguard" ? "wg0\tk=\t10.8.0.2/32\n" : "";
  };
  auto started = clock::now();
  auto got = queryMembers(deadline::within(30s), readers, {}, read);
  EXPECT_LT(clock::now() - started, 10s);
  EXPECT_EQ(got, (std::vector<memberHint>{{"10.8.0.2", "", "wireguard"}}));
}

TEST(LocalMembers, StandInToolsAndOwnAddresses) {
  auto local = localAddresses();
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->contains("127.0.0.1"));
  // One of this computer's private addresses, if it has one, must never come back.
  std::string own;
  for (const auto& a : *local)
    if (!privateHost(a).empty()) own = a;

  standinDir d;
  std::string wg = "wg0\tk1=\t10.213.0.2/32\n";
  if (!own.empty()) wg += "wg0\tk2=\t" + own + "/32\n";
  std::vector<statusReader> tools{
      {"netbird", {"status", "--json"}, {d.at("missing-netbird")}},
      {"easytier",
       {"-o", "json", "peer"},
       {d.printer("easytier-cli", R"([{"ipv4": "10.213.0.3", "hostname": "e"}])")}},
      {"wireguard", {"show", "all", "allowed-ips"}, {d.printer("wg", wg)}},
  };
  std::vector<memberHint> want{{"10.213.0.3", "e", "easytier"}, {"10.213.0.2", "", "wireguard"}};
  EXPECT_EQ(localMembers(tools), want);

  std::vector<statusReader> none{{"netbird", {}, {d.at("a")}}, {"wireguard", {}, {d.at("b")}}};
  EXPECT_EQ(encodeMembers(localMembers(none)), "[]");
}

}  // namespace
}  // namespace ferrow::bridge
