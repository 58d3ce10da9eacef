/*
 * Tests the address lookup on trust files written to a temporary folder, and the command through a
 * helper that replaces the network with fixed answers. The helper collects both output streams in
 * temporary files and returns them with the exit code. What the check hears is the only input that
 * varies in its setup, so it alone decides between exit codes 0 and 1.
 */
#include "app/checknetwork.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/testkit.h"
#include "direct/identity/trust.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

TEST(checkNetworkCommand, aPairedComputerIsCheckedWhenNoneIsNamed) {
  tempFolder dir;
  // No trust file exists yet, so the read fails and the address is empty.
  EXPECT_EQ(pairedAddress(dir.path()), "");
  std::string group = groupLine("4821");
  std::string key1(64, 'A'), key2(64, 'B');
  // The "-" saved for key1 is not an IPv4 address, so the lookup passes over it and gives key2's.
  writeFile(dir.path() / trustFile, encodeTrust(group, {{key1, "-"}, {key2, "10.77.0.3"}}, {}));
  EXPECT_EQ(pairedAddress(dir.path()), "10.77.0.3");
  // A file of another shape names nobody.
  writeFile(dir.path() / trustFile, "not a group line\n" + key2 + " 10.77.0.3\n");
  EXPECT_EQ(pairedAddress(dir.path()), "");
}

// Runs the command with a check that reaches no program and hears what heard gives.
struct run {
  int code;
  std::string out, err;
};
run command(const std::vector<std::string>& args, std::vector<std::string> heard) {
  checkSetup s;
  s.port = 1;  // nothing listens there, and nothing of this test binds it
  s.listen = 50ms;
  s.heard = [heard](clock::time_point) { return heard; };
  // A successful answer with an empty list, not a failure to list the interfaces.
  s.interfaces = [] { return result<std::vector<ifaceAddr>>(std::vector<ifaceAddr>{}); };
  s.nft = s.iptablesSave = s.ip = s.tailscale = {};
  s.root = "/nonexistent";
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = checkNetworkCommand(args, out, err, s);
  auto read = [](std::FILE* f) {
    std::string text;
    // The command leaves the position at the end of what it wrote, so reading without this would
    // find nothing.
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  // Reading also closes the stream, so each one can be read only once.
  return {code, read(out), read(err)};
}

TEST(checkNetworkCommand, exitsByWhetherEveryCheckHolds) {
  run good = command({"--json"}, {"10.77.0.3"});
  EXPECT_EQ(good.code, 0) << good.out;
  auto doc = nlohmann::json::parse(good.out);
  EXPECT_TRUE(doc["ok"].get<bool>());

  run quiet = command({"--json"}, {});
  EXPECT_EQ(quiet.code, 1);
  doc = nlohmann::json::parse(quiet.out);
  EXPECT_FALSE(doc["ok"].get<bool>());
  EXPECT_EQ(doc["checks"][2]["cause"], "no-beacons");

  // As text: one line per check, and the sum at the end.
  run text = command({}, {"10.77.0.3"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 10);
}

TEST(checkNetworkCommand, argumentsItDoesNotTakeAreTold) {
  // An unknown flag, a second address after the first filled peer, a host name and a negative
  // number: each ends in the usage branch before the check runs, which is why out stays empty.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--peer"}, {"10.77.0.3", "10.77.0.4"}, {"host.lan"}, {"-1"}}) {
    run r = command(args, {"10.77.0.3"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("--check-network"), std::string::npos);
  }
}

}  // namespace
}  // namespace ferrow
