/*
 * Pins down the exact text of the notices, the writer's locking, and the way a node status becomes
 * a notice. The encoding cases compare whole lines, so key order, escapes and the final line feed
 * all count. The snapshot cases build statuses by hand, with peer as a helper, and check the
 * state, the addresses and the list of devices that come out. No daemon is needed; the one real
 * resource is a pipe for the writer test.
 */
#include "network/bridge/notice.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "network/bridge/snapshot.h"

namespace ferrow::bridge {
namespace {

TEST(Notice, EncodesEveryKeyInOrder) {
  // The last member, the peer's ID and user, must not turn up in the expected lines.
  device d{"ab", "ferrow-1  \u00b7  100.64.0.2", "100.64.0.2", {"nB", 5}};
  // Members left out of an initializer keep their defaults, so {"error"} also covers the empty
  // strings, the null list, port 0 and false.
  struct {
    notice n;
    std::string line;
  } cases[] = {
      {{"error"},
       R"({"State":"error","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
       "\n"},
      {{"login", "", "https://login.tailscale.com/a/x\"y"},
       R"({"State":"login","Self":"","URL":"https://login.tailscale.com/a/x\"y","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
       "\n"},
      {{"ready", "100.64.0.1", "", "", "", {d, d}},
       R"({"State":"ready","Self":"100.64.0.1","URL":"","IP":"","Token":"","Devices":[{"Code":"ab","Label":"ferrow-1  ·  100.64.0.2","IP":"100.64.0.2"},{"Code":"ab","Label":"ferrow-1  ·  100.64.0.2","IP":"100.64.0.2"}],"Port":0,"Client":false})"
       "\n"},
      {{"socket", "", "", "100.64.0.2", "0f", {}, 40123, true},
       R"({"State":"socket","Self":"","URL":"","IP":"100.64.0.2","Token":"0f","Devices":null,"Port":40123,"Client":true})"
       "\n"},
      // A reason follows the eight keys, with the version it needs.
      {{"ready", "100.64.0.1", "", "", "", {}, 0, false, "old-daemon", "1.91"},
       R"({"State":"ready","Self":"100.64.0.1","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false,"Reason":"old-daemon","Need":"1.91"})"
       "\n"},
      // A run that ended its node because inbound would not close says so in its last line.
      {errorNotice({"inbound stayed open", {}, true}),
       R"({"State":"error","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false,"Reason":"inbound-stuck","Need":""})"
       "\n"},
      {errorNotice({"tailscaled exited"}),
       R"({"State":"error","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
       "\n"},
      // A host name that is not UTF-8 still gives a valid line.
      {{"ready", "", "", "", "", {{"c", "ferrow-\xff", "100.64.0.3", {}}}},
       "{\"State\":\"ready\",\"Self\":\"\",\"URL\":\"\",\"IP\":\"\",\"Token\":\"\",\"Devices\":[{\"Code\":"
       "\"c\","
       "\"Label\":\"ferrow-\xef\xbf\xbd\",\"IP\":\"100.64.0.3\"}],\"Port\":0,\"Client\":false}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeNotice(c.n), c.line);
}

// Four threads write 50 lines each, so the pipe must end up holding 200 intact copies of the same
// line.
TEST(Notice, LinesFromSeveralTasksNeverInterleave) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  noticeWriter w(p[1]);
  notice big{"ready", "100.64.0.1"};
  // Forty devices of 164 bytes each make the line more than 6,500 bytes long. That is above the
  // 4,096 bytes Linux writes to a pipe in one piece, so the writer's lock has to keep the lines
  // whole.
  for (int i = 0; i < 40; ++i)
    big.Devices.push_back({std::string(64, 'a'), std::string(60, 'l'), "100.64.0.9", {}});
  std::string reader;
  // Reads while the others write: over a megabyte does not fit in the pipe, and the writers would
  // block for ever.
  std::jthread drain([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) reader.append(buf, static_cast<std::size_t>(n));
  });
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) w.emit(big);
    });
  for (auto& t : writers) t.join();
  ::close(p[1]);
  // Returns once the closed write end gives read its end of input; only then may this thread look
  // at the collected bytes.
  drain.join();
  ::close(p[0]);
  std::string line = encodeNotice(big);
  // The total is checked first, so that the loop below can step by whole lines without running
  // past the end.
  ASSERT_EQ(reader.size(), line.size() * 200);
  for (std::size_t at = 0; at < reader.size(); at += line.size())
    ASSERT_EQ(reader.compare(at, line.size(), line), 0);
}

// The match is letter for letter: lower-case https, the bare login host without user or port, then
// /a/ with something after it. A longer host that merely begins with the right name fails, and so
// does a space in the path.
TEST(Snapshot, SignInAddressMustBeTrusted) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://login.tailscale.com/a/1f2e3d", true},
      {"https://login.tailscale.com/a/x?y=1#z", true},
      {"https://login.tailscale.com/a/", false},
      {"https://login.tailscale.com/b/1f2e", false},
      {"http://login.tailscale.com/a/1f2e", false},
      {"HTTPS://login.tailscale.com/a/1f2e", false},
      {"https://evil.example/a/1f2e", false},
      {"https://login.tailscale.com.evil.example/a/1f2e", false},
      {"https://user@login.tailscale.com/a/1f2e", false},
      {"https://login.tailscale.com:443/a/1f2e", false},
      {"https://LOGIN.tailscale.com/a/1f2e", false},
      {"https://login.tailscale.com?/a/1f2e", false},
      {"https://login.tailscale.com/a/1f 2e", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted(c.url, defaultLoginHost), c.ok) << c.url;
}

// The defaults describe a peer that is online and not expired. The addresses come before those two
// flags here but after them in peerStatus, hence the changed order in the return.
embedded::peerStatus peer(std::string id, int64_t user, std::string host, std::vector<std::string> ips,
                          bool online = true, bool expired = false) {
  return {std::move(id), user, std::move(host), online, expired, std::move(ips)};
}

TEST(Snapshot, StatesFromTheStatus) {
  embedded::nodeStatus running{
      "1.103.0", "Running", "", peer("nA", 5, "ferrow-a", {"fd7a::1", "100.64.0.1"}), {}};
  // Running without an ID of its own still counts as waiting for sign-in, and the address is
  // passed on.
  embedded::nodeStatus noSelfID = running;
  noSelfID.Self->ID.clear();
  noSelfID.AuthURL = "https://login.tailscale.com/a/abc";
  embedded::nodeStatus login{"1.103.0", "NeedsLogin", "https://login.tailscale.com/a/abc", {}, {}};
  // An address on another host is dropped, and the state falls back to "starting" instead of
  // "login".
  embedded::nodeStatus untrusted{"1.103.0", "NeedsLogin", "https://evil.example/a/abc", {}, {}};
  embedded::nodeStatus approval{"1.103.0", "NeedsMachineAuth", "https://login.tailscale.com/a/abc", {}, {}};
  embedded::nodeStatus outside = running;
  outside.Self->TailscaleIPs = {"100.128.0.1"};
  struct {
    std::optional<embedded::nodeStatus> st;
    std::string state, self, url;
  } cases[] = {
      {std::nullopt, "starting", "", ""},
      {running, "ready", "100.64.0.1", ""},
      {outside, "ready", "", ""},
      {noSelfID, "login", "", "https://login.tailscale.com/a/abc"},
      {login, "login", "", "https://login.tailscale.com/a/abc"},
      {untrusted, "starting", "", ""},
      {approval, "approval", "", ""},
      {embedded::nodeStatus{"1.103.0", "Starting"}, "starting", "", ""},
  };
  for (const auto& c : cases) {
    notice n = snapshot(c.st, defaultLoginHost);
    EXPECT_EQ(n.State, c.state);
    EXPECT_EQ(n.Self, c.self);
    EXPECT_EQ(n.URL, c.url);
  }
}

TEST(Snapshot, OffersOtherBridgesSortedByCode) {
  embedded::nodeStatus st{"1.103.0", "Running", "", peer("nA", 5, "ferrow-a", {"100.64.0.1"}), {}};
  // Only the first two are offered: the name prefix matches in any case, and a peer of another
  // user counts too. The others drop out in turn for a foreign name, no IPv4 address, being
  // offline, being expired, the node's own ID, an empty ID, user 0 and an address outside the
  // overlay range.
  st.Peer = {
      {"k1", peer("nB", 5, "ferrow-b", {"fd7a::2", "100.64.0.2"})},
      {"k2", peer("nC", 7, "FERROW-C", {"100.64.0.3"})},
      {"k3", peer("nD", 5, "laptop", {"100.64.0.4"})},
      {"k4", peer("nE", 5, "ferrow-e", {"fd7a::5"})},
      {"k5", peer("nF", 5, "ferrow-f", {"100.64.0.6"}, false)},
      {"k6", peer("nG", 5, "ferrow-g", {"100.64.0.7"}, true, true)},
      {"k7", peer("nA", 5, "ferrow-a", {"100.64.0.1"})},
      {"k8", peer("", 5, "ferrow-h", {"100.64.0.8"})},
      {"k9", peer("nI", 0, "ferrow-i", {"100.64.0.9"})},
      {"ka", peer("nJ", 5, "ferrow-j", {"192.168.1.10"})},
  };
  notice n = snapshot(st, defaultLoginHost);
  ASSERT_EQ(n.Devices.size(), 2u);
  device b{deviceCode("nA", "nB", 5), "ferrow-b  \u00b7  100.64.0.2", "100.64.0.2", {"nB", 5}};
  device c{deviceCode("nA", "nC", 7), "FERROW-C  \u00b7  100.64.0.3", "100.64.0.3", {"nC", 7}};
  // The codes are hashes, so the test compares them to find the expected order rather than relying
  // on the order of the names.
  std::vector<device> want = b.Code < c.Code ? std::vector{b, c} : std::vector{c, b};
  EXPECT_EQ(n.Devices, want);
}

// Swapping viewer and peer changes the hashed text from "nA/nB/5" to "nB/nA/5" and so the code; a
// negative user keeps its minus sign in the text.
TEST(Snapshot, CodesDependOnTheViewer) {
  struct {
    const char *self, *peer;
    int64_t user;
    const char* code;  // sha256sum of "self/peer/user"
  } cases[] = {
      {"nA", "nB", 5, "7d1c3fd3ade9df85a7cb2c7058c1f2b76d53e0fd90bf2ceb7f2728e41ee83427"},
      {"nB", "nA", 5, "a4e5a54bcbdd7ce558e433fd453973ae13223197ef9c50cc6639e9d6f9fdd992"},
      {"nA", "nB", -5, "5b723adf81aa5955810263049adaf94d0fb40294dc5dad078d64c7c3b71aafd6"},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceCode(c.self, c.peer, c.user), c.code);
}

}  // namespace
}  // namespace ferrow::bridge
