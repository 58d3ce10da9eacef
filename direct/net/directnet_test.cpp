/*
 * Runs the record against real files in a temporary folder and checks both what it holds in memory
 * and the exact bytes it writes. Restarts are played by dropping the record and opening another on
 * the same folder, which shows what survives: the device key and the pairings do, the discovery
 * token does not. Failures are provoked through the file system, with damaged content, folders or
 * a FIFO in place of a file. Sessions and handshakes are replaced by a scripted registry and a
 * lambda.
 */
#include "direct/net/directnet.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "core/locale.h"
#include "direct/net/test_util.h"

namespace ferrow {
namespace {

// Digests have the form of real device keys, so the trust store accepts them when it is read back.
const std::string K1 = digest("one");
const std::string K2 = digest("two");

std::vector<std::string> folderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(directNet, newDirectKeepsTheIdentityAndMakesANewToken) {
  testInstance a;
  ASSERT_TRUE(a.d);
  ASSERT_TRUE(std::filesystem::exists(a.dir.path() / identityFile));
  EXPECT_EQ(a.d->id, digest(a.d->cert.der));
  EXPECT_TRUE(hexKey(a.d->id));
  EXPECT_TRUE(hexKey(a.d->beaconID));
  EXPECT_EQ(a.d->group, groupLine("1234"));
  EXPECT_EQ(a.d->pins, (a.dir.path() / trustFile).string());
  EXPECT_EQ(a.d->heard.epoch(), 0);
  EXPECT_TRUE(a.d->routes.pairs().empty());

  std::string id = a.d->id, token = a.d->beaconID;
  // The first record is gone before the second opens, so the equal id can only have come from the
  // identity file.
  a.d.reset();
  a.open();
  EXPECT_EQ(a.d->id, id);
  EXPECT_NE(a.d->beaconID, token);
}

TEST(directNet, newDirectFailsOnADamagedIdentityOrAnUnreadableStoreNamingTheFile) {
  struct failCase {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    std::string_view file;
    int errnum;  // 0: damaged content
  };
  const std::vector<failCase> cases = {
      {"damaged identity",
       [](const auto& dir) { std::ofstream(dir / identityFile, std::ios::trunc) << "damaged"; }, identityFile,
       0},
      {"store is a folder",
       [](const auto& dir) {
         // Removing a file that does not exist is no error, so this works whether or not a store
         // was written before.
         std::filesystem::remove(dir / trustFile);
         std::filesystem::create_directory(dir / trustFile);
       },
       trustFile, EISDIR},
      {"store too large",
       [](const auto& dir) {
         // One byte over the limit, the smallest size that must be refused.
         std::ofstream(dir / trustFile, std::ios::trunc) << std::string(trustFileMax + 1, '\n');
       },
       trustFile, EFBIG},
      {"store is a FIFO",
       [](const auto& dir) {
         std::filesystem::remove(dir / trustFile);
         // Opening a FIFO without a writer can block, so this case also shows that newDirect
         // returns instead of hanging.
         ASSERT_EQ(::mkfifo((dir / trustFile).c_str(), 0600), 0);
       },
       trustFile, ESPIPE},
  };
  for (const auto& k : cases) {
    // Each case starts from a fresh folder with a good identity, so the store cases get past the
    // identity and TLS steps and fail at the trust store.
    testInstance a;
    a.d.reset();
    k.damage(a.dir.path());
    auto made = newDirect(a.dir.path(), "1234", a.settings, a.status, a.paused);
    ASSERT_FALSE(made.net) << k.what;
    EXPECT_EQ(made.failed, k.file == trustFile ? directPart::pairings : directPart::identity) << k.what;
    EXPECT_EQ(made.cause.text, (a.dir.path() / k.file).string()) << k.what;
    ASSERT_NE(made.cause.wrapped, nullptr) << k.what;
    // Damaged content has no system error number to compare, so only the part, the path and the
    // presence of a wrapped cause are checked for it.
    if (k.errnum != 0) EXPECT_TRUE(made.cause.is(k.errnum)) << k.what;
  }
  testInstance a;
  a.d.reset();
  std::ofstream(a.dir.path() / identityFile, std::ios::trunc) << "damaged";
  EXPECT_FALSE(newDirect(a.dir.path(), "1234", a.settings, a.status, a.paused).net);
  // The damaged file must stay as it was: a new identity would mean a new certificate and so a new
  // device key, which paired computers would not know.
  EXPECT_EQ(slurp(a.dir.path() / identityFile), "damaged");
}

TEST(directNet, rememberMergesAlternatesAndRewritesTheStore) {
  testInstance a;
  ASSERT_TRUE(a.d);
  const std::string pins = a.d->pins, group = a.d->group;
  a.d->remember(K1, "192.168.1.9", {"10.0.0.2", "10.0.0.3"});
  a.d->remember(K1, "192.168.1.5", {"192.168.1.5", "10.0.0.2"});
  EXPECT_EQ(a.d->routes.alternatesOf(K1), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(slurp(pins), group + "\n" + K1 + " 192.168.1.5\nalt " + K1 + " 10.0.0.2 10.0.0.3\n");

  struct stat st {};
  ASSERT_EQ(::stat(pins.c_str(), &st), 0);
  // Only the owner may read or write the store.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file stays behind.
  EXPECT_EQ(folderNames(a.dir.path()),
            (std::vector<std::string>{std::string(identityFile), std::string(trustFile)}));

  // New alternates first, then the old ones; invalid ones and the address itself never; four at most.
  a.d->remember(K1, "10.0.0.3", {"127.0.0.1", "10.0.0.7", "fe80::1", "10.0.0.8", "10.0.0.7", "10.0.0.9"});
  EXPECT_EQ(a.d->routes.alternatesOf(K1),
            (std::vector<std::string>{"10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.2"}));

  // A computer that dialled in has no alternates, and its old alternate line goes.
  a.d->remember(K2, "192.168.1.20", {"10.1.1.1"});
  a.d->remember(K2, "-", {"10.1.1.2"});
  EXPECT_FALSE(a.d->routes.alternates().contains(K2));
  std::string text = slurp(pins);
  EXPECT_NE(text.find(K2 + " -\n"), std::string::npos);
  EXPECT_EQ(text.find("alt " + K2), std::string::npos);

  // The next start reads what was written.
  auto saved = a.d->routes.pairs();
  // Copies are taken before the reset, since the record that owns the maps is destroyed. They
  // include K2 with the address "-", so that form must survive the reading too.
  auto routes = a.d->routes.alternates();
  a.d.reset();
  a.open();
  EXPECT_EQ(a.d->routes.pairs(), saved);
  EXPECT_EQ(a.d->routes.alternates(), routes);
}

TEST(directNet, rememberDoesNothingWhilePaused) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.d->remember(K1, "192.168.1.9", {});
  std::string before = slurp(a.d->pins);
  a.paused = true;
  a.d->remember(K2, "192.168.1.10", {"10.0.0.1"});
  // One call would add a computer and the other would overwrite a known address, so both kinds of
  // change are shown to be ignored.
  a.d->remember(K1, "-", {});
  EXPECT_EQ(slurp(a.d->pins), before);
  EXPECT_EQ(a.d->routes.pairs(), (savedMap{{K1, "192.168.1.9"}}));
}

TEST(directNet, anotherSyncCodeStartsAnEmptyStore) {
  testInstance a;
  ASSERT_TRUE(a.d);
  a.d->remember(K1, "192.168.1.9", {"10.0.0.2"});
  a.d.reset();
  a.code = "5678";
  a.open();
  EXPECT_TRUE(a.d->routes.pairs().empty());
  EXPECT_TRUE(a.d->routes.alternates().empty());
  a.d->remember(K2, "-", {});
  // The save rewrites the whole file under the new group line, so K1, paired under the old code,
  // is no longer in it.
  EXPECT_EQ(slurp(a.d->pins), groupLine("5678") + "\n" + K2 + " -\n");
}

TEST(directNet, aFailedSaveIsShownAndThePairingKept) {
  // Fixes the language, because the status text is compared word for word below.
  setLanguage(0);
  testInstance a;
  ASSERT_TRUE(a.d);
  // A folder in the way makes the rename fail.
  std::filesystem::create_directory(a.d->pins);
  // With an entry inside, the folder cannot be replaced or removed as an empty one could.
  std::filesystem::create_directory(std::filesystem::path(a.d->pins) / "inside");
  a.d->remember(K1, "192.168.1.9", {"10.0.0.2"});
  EXPECT_EQ(a.status.statusLine(), "无法保存配对，重启后需要重新确认");
  EXPECT_EQ(a.d->routes.pairs(), (savedMap{{K1, "192.168.1.9"}}));
  EXPECT_EQ(a.d->routes.alternatesOf(K1), (std::vector<std::string>{"10.0.0.2"}));
  // The trust file's name here is the folder in the way; a third name would be a temporary file
  // left by the failed save.
  EXPECT_EQ(folderNames(a.dir.path()),
            (std::vector<std::string>{std::string(identityFile), std::string(trustFile)}));
}

TEST(directNet, busyDirect) {
  node direct;
  direct.ID = K1;
  node tailscale;
  tailscale.ID = K2;
  tailscale.TailID = tailTag("nTAIL1");
  node emptyTag;
  emptyTag.ID = K2;
  // This equals the tag of an empty key, so the row with an empty registry key comes out false
  // only because such keys are skipped.
  emptyTag.TailID = digest("QM4/ts/");
  node none;
  struct row {
    const char* what;
    const node& n;
    std::vector<std::string> keys;
    bool busy;
  };
  const std::vector<row> rows = {
      {"direct session", direct, {"nOther", K1}, true},
      {"no session", direct, {"nOther", K2}, false},
      {"connected over Tailscale", tailscale, {"nTAIL1"}, true},
      {"another Tailscale node", tailscale, {"nTAIL2"}, false},
      {"empty registry key", emptyTag, {""}, false},
      {"no TailID", none, {"nTAIL1"}, false},
      {"empty registry", direct, {}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(busyDirect(r.n, r.keys), r.busy) << r.what;

  testInstance a;
  ASSERT_TRUE(a.d);
  // No registry is installed yet, so even a node with a known key is not busy.
  EXPECT_FALSE(a.d->busyDirect(direct));
  auto sessions = std::make_shared<scriptedRegistry>();
  sessions->keys = [] { return std::vector<std::string>{K1}; };
  a.d->setSessions(sessions);
  EXPECT_TRUE(a.d->busyDirect(direct));
}

TEST(directNet, queueWithoutAHandshakeClosesTheConnection) {
  testInstance a;
  ASSERT_TRUE(a.d);
  auto [mine, theirs] = socketPair();
  a.d->queue(mine, {}, {}, {});
  char byte;
  // The test still holds mine, so the read fails because queue closed the connection, not because
  // the last reference went away.
  EXPECT_THROW(theirs->readSome(&byte, 1), abortError);

  std::vector<std::string> got;
  a.d->setQueue([&](connPtr c, const std::string& address, const std::string& key,
                    std::vector<std::string> alts) {
    got.push_back((c ? "conn " : "") + address + " " + key.substr(0, 3) + " " + std::to_string(alts.size()));
  });
  a.d->queue(nullptr, "10.0.0.1", K1, {"10.0.0.2"});
  // The hook runs inside queue, so got is complete here. No "conn " prefix appears because an
  // address to dial comes with a null connection, and the final 1 counts the alternates.
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1 " + K1.substr(0, 3) + " 1"}));
}

}  // namespace
}  // namespace ferrow
