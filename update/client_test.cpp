// The client against a release feed on 127.0.0.1 over real HTTPS: checks, downloads and the whole
// preparation, where every refusal leaves the target folder as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testkit.h"
#include "update/client.h"
#include "update/testing/feed.h"
#include "update/testing/zipwriter.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::envelope;
using testing::feedAnswer;
using testing::releaseJson;
using testing::zipArchive;

// The wall time handed to the clients, fixed so that a statement expiring 3,600 seconds later
// stays an hour from expiry whatever the machine's date.
const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
constexpr int64_t atSeconds = 1'800'000'000;
const std::string feedPath = testing::feedPath();
// The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
// is one. The length 4 covers just the magic bytes; with the filler the program is 3,004 bytes.
const std::string elf = std::string(
                            "\x7f"
                            "ELF",
                            4) +
                        std::string(3000, 'e');

class Feed : public ::testing::Test {
 public:
  // PrepareRefusalsLeaveNothing calls this again for each case, so it must replace what a case can
  // change: the folder, the feed with its routes and hit counts, the package and the release. The
  // signing key is left alone.
  void SetUp() override {
    scratch.emplace();
    dir = scratch->path();
    feed = std::make_unique<testing::testFeed>(dir);
    package = zipArchive(
        {{"Ferrow/Ferrow", elf}, {"Ferrow/FerrowNetwork", elf}, {"Ferrow/QuickStart.html", "<p/>"}});
    // The digest and size go in blank. Tests take the digest from the returned release, because
    // the package is served at feedPath plus that digest.
    release = testing::offer(
        *feed, key, {"Ferrow", "1.4.0", "linux", "stable", "Notes", "", 0, atSeconds + 3600}, package);
    target = dir / "versions" / "1.4.0";
  }
  void TearDown() override {
    feed.reset();
    scratch.reset();
  }

  void publish(const Release& r) { testing::publish(*feed, key, r); }
  Client client() const { return testing::feedClient(*feed, key, "linux", "1.3.0", at); }
  // What target holds besides nothing: names of its entries.
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    if (fs::exists(target))
      for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
    return names;
  }

  std::optional<tempFolder> scratch;
  fs::path dir, target;
  testing::signingKey key;
  std::unique_ptr<testing::testFeed> feed;
  std::string package;
  Release release;
};

// Check has three kinds of outcome: a release, an empty optional for nothing newer, and an error.
// The first call uses the offer from SetUp; the table then swaps the answer at "latest" and the
// installed version.
TEST_F(Feed, CheckAnswers) {
  auto r = client().Check();
  ASSERT_TRUE(r) << r.err().text;
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->Version, "1.4.0");
  EXPECT_EQ((*r)->SHA256, release.SHA256);

  // The signature covers the exact bytes of the JSON, so both releaseJson calls must give the same
  // text. Trailing spaces after the envelope leave it valid, which lets the table vary the length
  // alone: 32,768 bytes equals statementMax and passes, 32,769 is refused.
  std::string statement = envelope(releaseJson(release), key.sign(releaseJson(release)));
  struct {
    const char* name;
    feedAnswer answer;
    std::string current = "1.3.0";
    // refused means the error text is validationFailed, failed means some other error. The enum
    // has no name, so its values are reached through decltype of the member.
    enum { release, none, refused, failed } want;
  } cases[] = {
      {"no release", {204, ""}, "1.3.0", decltype(cases[0].want)::none},
      {"the same version", {200, statement}, "1.4.0", decltype(cases[0].want)::none},
      {"an older version", {200, statement}, "2.0.0", decltype(cases[0].want)::none},
      {"the statement filled to 32 KiB",
       {200, statement + std::string(32768 - statement.size(), ' ')},
       "1.3.0",
       decltype(cases[0].want)::release},
      {"a statement over 32 KiB",
       {200, statement + std::string(32769 - statement.size(), ' ')},
       "1.3.0",
       decltype(cases[0].want)::refused},
      {"a statement over 32 KiB of unknown length",
       {200, statement + std::string(40000, ' '), "", std::nullopt, true},
       "1.3.0",
       decltype(cases[0].want)::refused},
      {"a server error", {500, statement}, "1.3.0", decltype(cases[0].want)::refused},
      {"not found", {404, ""}, "1.3.0", decltype(cases[0].want)::refused},
      {"a redirect",
       {302, "", "Location: " + feedPath + "moved\r\n"},
       "1.3.0",
       decltype(cases[0].want)::refused},
      {"an empty body", {200, ""}, "1.3.0", decltype(cases[0].want)::refused},
      {"a body cut short",
       {200, statement, "", static_cast<int64_t>(statement.size() + 10)},
       "1.3.0",
       decltype(cases[0].want)::failed},
  };
  // A valid statement waits at the redirect's destination, so a client that followed it would
  // report a release; the hit count at the end shows it was not even asked for.
  feed->route(feedPath + "moved", {200, statement});
  for (auto& c : cases) {
    feed->route(feedPath + "latest", c.answer);
    Client cl = client();
    cl.Current = c.current;
    auto got = cl.Check();
    switch (c.want) {
      case decltype(c.want)::release:
        ASSERT_TRUE(got && *got) << c.name;
        break;
      case decltype(c.want)::none:
        ASSERT_TRUE(got) << c.name << ": " << got.err().text;
        EXPECT_FALSE(*got) << c.name;
        break;
      case decltype(c.want)::refused:
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.err().text, validationFailed) << c.name;
        break;
      case decltype(c.want)::failed:
        ASSERT_FALSE(got) << c.name;
        // The cut body declares ten bytes more than it sends. That is a broken transfer, not a
        // statement found invalid, so the two errors must be distinguishable.
        EXPECT_NE(got.err().text, validationFailed) << c.name;
        break;
    }
  }
  EXPECT_EQ(feed->hits(feedPath + "moved"), 0);
}

TEST_F(Feed, CertificateMustChainToTheGivenAuthority) {
  Client c = client();
  c.caFile.clear();  // the system's store does not know the test authority
  auto r = c.Check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.err().text, validationFailed);
  EXPECT_NE(r.err().text.find("http: "), std::string::npos) << r.err().text;

  c.Origin = "http://127.0.0.1:" + std::to_string(feed->port());  // plain http to a TLS server
  EXPECT_FALSE(c.Check());

  Client none = client();
  // Without a key the client counts as not configured and reports that without asking the feed.
  // The zero hits below cover all three attempts: neither the unknown certificate nor plain http
  // got a request as far as the statement.
  none.Key.clear();
  auto r2 = none.Check();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.err().text, feedNotConfigured);
  EXPECT_EQ(feed->hits(feedPath + "latest"), 0);
}

TEST_F(Feed, PrepareUnpacksBesideWhatIsThere) {
  fs::create_directories(target);
  fs::create_directories(dir / "installed");
  auto path = client().Prepare(release.SHA256, target);
  ASSERT_TRUE(path) << path.err().text;
  auto names = left();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("Ferrow-1.4.0-")) << names[0];
  EXPECT_GT(names[0].size(), std::string("Ferrow-1.4.0-").size());
  EXPECT_EQ(*path, target / names[0] / "Ferrow" / "Ferrow");
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(*path), elf.size());
  EXPECT_EQ(fs::status(target / names[0]).permissions(), fs::perms::owner_all);
  // The statement is fetched before the download and once more after it, the package only once.
  EXPECT_EQ(feed->hits(feedPath + "latest"), 2);
  EXPECT_EQ(feed->hits(feedPath + release.SHA256), 1);

  // A second preparation of the same release gets a folder of its own.
  auto again = client().Prepare(release.SHA256, target);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path);
  EXPECT_EQ(left().size(), 2u);
}

TEST_F(Feed, PrepareRefusalsLeaveNothing) {
  std::string longer = package + "x";
  std::string bad = zipArchive({{"Ferrow/Ferrow", elf}, {"Ferrow/FerrowNetwork", elf}, {"../escape", "x"}});
  std::string noMagic = zipArchive({{"Ferrow/Ferrow", "#!/bin/sh\n"}, {"Ferrow/FerrowNetwork", elf}});
  struct setup {
    const char* name;
    std::function<void(Feed&, std::string& expected)> arrange;
    // How often "latest" is asked for: 1 when Prepare refuses before its second check, 2 when that
    // check is what refuses.
    int checks = 1;
  };
  auto servePackage = [](std::string bytes) {
    return [bytes](Feed& f, std::string&) { f.release = testing::offer(*f.feed, f.key, f.release, bytes); };
  };
  std::vector<setup> cases = {
      {"a package one byte longer",
       [&](Feed& f, std::string&) {
         f.feed->route(feedPath + f.release.SHA256, {200, longer});
       }},
      {"a package one byte longer of unknown length",
       [&](Feed& f, std::string&) {
         // With no declared length the extra byte can only show while the body arrives.
         f.feed->route(feedPath + f.release.SHA256, {200, longer, "", std::nullopt, true});
       }},
      {"a package one byte shorter",
       [&](Feed& f, std::string&) {
         f.feed->route(feedPath + f.release.SHA256, {200, package.substr(1)});
       }},
      {"a package with another digest",
       [&](Feed& f, std::string&) {
         std::string other = package;
         // One flipped bit keeps the length, so only the digest can tell.
         other[other.size() / 2] ^= 1;
         f.feed->route(feedPath + f.release.SHA256, {200, other});
       }},
      {"a declared length unlike the size",
       [&](Feed& f, std::string&) {
         // The bytes are the offered ones; the declared length alone is one short.
         f.feed->route(feedPath + f.release.SHA256,
                       {200, package, "", static_cast<int64_t>(package.size() - 1)});
       }},
      {"no package", [&](Feed& f, std::string&) { f.feed->drop(feedPath + f.release.SHA256); }},
      {"an expected digest unlike the statement's",
       [](Feed&, std::string& expected) { expected = std::string(64, '0'); }},
      {"no release",
       [](Feed& f, std::string&) {
         // Check reports this as success without a release; Prepare has nothing to fetch and must
         // refuse.
         f.feed->route(feedPath + "latest", {204, ""});
       }},
      {"the statement replaced while downloading",
       [](Feed& f, std::string&) {
         feedAnswer a{200, f.package};
         // midway runs while the package is being served, so the first check sees 1.4.0 and the
         // second 1.4.1. The digest stays the same: the changed version alone must refuse the
         // package.
         a.midway = [&f] {
           Release next = f.release;
           next.Version = "1.4.1";
           f.publish(next);
         };
         f.feed->route(feedPath + f.release.SHA256, a);
       },
       2},
      {"the statement withdrawn while downloading",
       [](Feed& f, std::string&) {
         feedAnswer a{200, f.package};
         // The second check now gets no release, which Prepare treats as a refusal even though the
         // package itself matched.
         a.midway = [&f] { f.feed->route(feedPath + "latest", {204, ""}); };
         f.feed->route(feedPath + f.release.SHA256, a);
       },
       2},
      {"a name that climbs out", servePackage(bad)},
      {"an app without the ELF magic", servePackage(noMagic)},
  };
  // A target that was there stays as it was; one that was not, with its missing parents, is not
  // left behind empty.
  for (bool existed : {false, true})
    for (const auto& c : cases) {
      SetUp();
      std::string name = std::string(c.name) + (existed ? ", into an existing folder" : "");
      if (existed) fs::create_directories(target);
      std::string expected = release.SHA256;
      c.arrange(*this, expected);
      auto r = client().Prepare(expected, target);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.err().text, validationFailed) << name;
      // Where it stopped: refusals after the download come from the second check.
      EXPECT_EQ(feed->hits(feedPath + "latest"), c.checks) << name;
      EXPECT_TRUE(left().empty()) << name << ": " << (left().empty() ? "" : left()[0]);
      EXPECT_EQ(fs::is_directory(target), existed) << name;
      EXPECT_EQ(fs::exists(dir / "versions"), existed) << name;
      EXPECT_FALSE(fs::exists(dir / "escape")) << name;
    }
  EXPECT_FALSE(client().Prepare(release.SHA256, "relative/versions"));
  EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
}  // namespace ferrow
