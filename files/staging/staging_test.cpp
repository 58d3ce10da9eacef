/*
 * Exercises staging recovery, registration, exclusive moves and numbered placement against real
 * temporary folders. The recovery tests build or register a staging folder, run recoverStaging on
 * a configuration folder, and compare what remains in the destination and in Partial. The moving
 * tests rebuild source and target for each row, then check the outcome together with which of the
 * two names still exists. The last tests check the numbering as plain strings and then the search
 * for a free name on disk.
 */
#include "files/staging/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testkit.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line runs. A file that cannot be opened is not reported here; it shows up in a later
// expectation.
void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// An unreadable file yields a marker text, so a comparison fails with a legible message instead of
// dereferencing an error.
std::string content(const fs::path& p) {
  auto r = readFile(p);
  return r ? *r : "<missing>";
}

// Sorted because directory_iterator promises no order; it lists one level only and throws if the
// folder is missing.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Both have the shape of a record's name: tokenSize of 16 bytes written as 32 hexadecimal digits.
const std::string tokenA(32, 'a');
const std::string tokenB(32, 'b');

class recovery : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so no record or leftover carries over from one test
  // to another.
  tempFolder config, dest;
  fs::path partial() const { return config.path() / "Partial"; }
  // A staging folder as an interrupted transfer leaves it, with its record.
  fs::path leftover(const std::string& name, const std::string& token, const std::string& marker) {
    // The record is a file named by the token whose content is the folder's full path; an empty
    // marker argument means that no marker file is written.
    fs::path s = dest.path() / name;
    // The nested file makes deletion prove itself recursive, since removing a folder that is not
    // empty fails.
    fs::create_directories(s / "inner");
    put(s / "inner" / "half.bin", "partial");
    if (!marker.empty()) put(s / ".qm-owner", marker);
    fs::create_directories(partial());
    put(partial() / token, s.string());
    return s;
  }
};

// The first row meets every condition for deletion and each other row breaks just one, so a
// failing row points at the check that let it through.
TEST_F(recovery, DeletesOnlyWhatItsRecordProvesOurs) {
  struct row {
    const char* what;
    std::string name, marker;
    bool deleted;
  };
  const std::vector<row> rows{
      {"marker holds the token", ".quelmo-part-1", tokenA, true},
      {"no marker", ".quelmo-part-2", "", false},
      {"marker of another token", ".quelmo-part-3", tokenB, false},
      {"name without the prefix", "part-4", tokenA, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::path s = leftover(r.name, tokenA, r.marker);
    // Starts empty for each row, so the next expectations show that this call set the folder.
    partialRecords records;
    recoverStaging(records, config.path());
    EXPECT_EQ(records.folder, partial());
    EXPECT_EQ(fs::exists(s), !r.deleted);
    // The record shares its folder's fate: it goes with a deleted folder and stays with one it
    // could not prove.
    EXPECT_EQ(fs::exists(partial() / tokenA), !r.deleted);
    // All rows reuse tokenA, so both are cleared before the next one; removing what is already
    // gone is not an error.
    fs::remove_all(s);
    fs::remove(partial() / tokenA);
  }
}

// The marker lies in a folder others may write to: a FIFO put there in its place must not keep
// the start waiting for a writer.
TEST_F(recovery, AFifoForAMarkerIsLeftAloneWithoutWaiting) {
  // Made without a marker because mkfifo fails with EEXIST when the name is taken.
  fs::path s = leftover(".quelmo-part-5", tokenA, "");
  ASSERT_EQ(::mkfifo((s / ".qm-owner").c_str(), 0600), 0);
  // Runs on its own thread so that the test can stop waiting for it. The future of std::async
  // blocks in its destructor, so a stuck recovery has to be released before the test can return.
  auto recovered = std::async(std::launch::async, [&] {
    partialRecords records;
    recoverStaging(records, config.path());
  });
  bool ended = recovered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when nobody is reading, so this
  // release cannot itself block.
  if (!ended) {
    // A writer lets the waiting open go, so the test can end and say so.
    if (int fd = ::open((s / ".qm-owner").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    recovered.wait();
  }
  EXPECT_TRUE(ended) << "recovery waited for a writer of the FIFO";
  EXPECT_TRUE(fs::exists(s / "inner" / "half.bin"));
  EXPECT_TRUE(fs::exists(partial() / tokenA));
}

// A record whose folder no longer exists is dropped, while one whose folder exists but has no
// marker is kept along with that folder.
TEST_F(recovery, StaleRecordGoesNeighboursStay) {
  fs::path kept = leftover(".quelmo-part-9", tokenB, "");
  fs::create_directories(partial());
  put(partial() / tokenA, (dest.path() / ".quelmo-part-gone").string());
  partialRecords records;
  recoverStaging(records, config.path());
  EXPECT_FALSE(fs::exists(partial() / tokenA));
  EXPECT_TRUE(fs::exists(partial() / tokenB));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(recovery, IgnoresRecordsOfOtherShapes) {
  fs::path s = leftover(".quelmo-part-5", tokenA, tokenA);
  fs::rename(partial() / tokenA, partial() / std::string(31, 'a'));
  // Marker, record and prefix all agree here, so the record name's 33 characters instead of 32 are
  // what rule it out.
  fs::path s33 = leftover(".quelmo-part-6", std::string(33, 'c'), std::string(33, 'c'));
  // A folder with a record's name is not a record.
  fs::create_directories(partial() / tokenB);
  put(partial() / tokenB / "x", s.string());
  partialRecords records;
  recoverStaging(records, config.path());
  EXPECT_TRUE(fs::exists(s));
  EXPECT_TRUE(fs::exists(s33));
  EXPECT_EQ(names(partial()), (std::vector<std::string>{std::string(31, 'a'), tokenB, std::string(33, 'c')}));
}

TEST_F(recovery, PartialFolderIsPrivate) {
  partialRecords records;
  // Neither "deeper" nor the Partial folder in it exists yet, so both levels have to be created.
  recoverStaging(records, config.path() / "deeper");
  struct stat st {};
  ASSERT_EQ(::stat(records.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(recovery, RegisteredFolderSurvivesACrashUntilTheNextStart) {
  partialRecords records;
  recoverStaging(records, config.path());
  fs::path s = dest.path() / ".quelmo-part-42";
  fs::create_directory(s);
  // The clean-up is never run, as when the process dies mid-transfer.
  auto cleanup = trackPartial(records, s);
  ASSERT_TRUE(cleanup) << cleanup.err().text;
  // The token is random, so the test learns it from the only name in Partial.
  ASSERT_EQ(names(partial()).size(), 1u);
  std::string token = names(partial())[0];
  // Record and marker point at each other: the record gives the folder's path, the marker gives
  // the record's name. Recovery needs both to match.
  EXPECT_EQ(content(partial() / token), s.string());
  EXPECT_EQ(content(s / ".qm-owner"), token);
  put(s / "half.bin", "partial");
  // A second records object plays the restarted process, which knows only what is on disk.
  partialRecords next;
  recoverStaging(next, config.path());
  EXPECT_FALSE(fs::exists(s));
  EXPECT_TRUE(names(partial()).empty());
  EXPECT_TRUE(names(dest.path()).empty());
}

TEST_F(recovery, CleanUpRemovesFolderAndRecord) {
  partialRecords records;
  recoverStaging(records, config.path());
  {
    // The folder lives until the closing brace, where the destructor runs the clean-up; the checks
    // on a live folder therefore belong inside this scope.
    auto staged = stagingDir::create(records, dest.path());
    ASSERT_TRUE(staged) << staged.err().text;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(staged->path().filename().string().rfind(".quelmo-part-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(staged->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names(partial()).size(), 1u);
    put(staged->path() / "file", "x");
  }
  EXPECT_TRUE(names(dest.path()).empty());
  EXPECT_TRUE(names(partial()).empty());
}

TEST_F(recovery, RegistrationFailureDeletesTheNewFolder) {
  // Set by hand, because recoverStaging would create the folder. With its parent missing, writing
  // the record fails with ENOENT.
  partialRecords records{config.path() / "missing" / "Partial"};
  fs::path s = dest.path() / ".quelmo-part-7";
  fs::create_directory(s);
  auto cleanup = trackPartial(records, s);
  ASSERT_FALSE(cleanup);
  EXPECT_TRUE(cleanup.err().is(ENOENT));
  EXPECT_FALSE(fs::exists(s));
}

TEST_F(recovery, WithoutPartialFolderTheCleanUpStillDeletes) {
  // Never passed to recoverStaging, so the folder is empty; creating and removing must work
  // without it.
  partialRecords records;
  auto staged = stagingDir::create(records, dest.path());
  ASSERT_TRUE(staged);
  // The check below runs while staged still exists, so it is this call that emptied the
  // destination, not the destructor.
  staged->remove();
  EXPECT_TRUE(names(dest.path()).empty());
}

TEST_F(recovery, UnwritableDestinationKeepsItsErrno) {
  partialRecords records;
  auto staged = stagingDir::create(records, dest.path() / "gone");
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.err().is(ENOENT));
}

// Source and target share one temporary folder and so one file system, where a rename or hard link
// cannot fail with EXDEV.
class moving : public ::testing::Test {
 protected:
  tempFolder dir;
  fs::path src() const { return dir.path() / "src"; }
  fs::path dst() const { return dir.path() / "dst"; }
  // A new file "new" or an empty folder at src; the file "old" at dst when asked.
  void prepare(bool srcFolder, bool dstFile) {
    // Rows share the folder, so whatever the previous one left under either name goes first.
    fs::remove_all(src());
    fs::remove_all(dst());
    if (srcFolder)
      fs::create_directory(src());
    else
      put(src(), "new");
    if (dstFile) put(dst(), "old");
  }
};

TEST_F(moving, NeverReplaces) {
  struct row {
    const char* what;
    bool srcFolder, dstFile, dstFolder, dstParentMissing;
    moveOutcome want;
  };
  const std::vector<row> rows{
      {"file to a free name", false, false, false, false, moveOutcome::moved},
      {"folder to a free name", true, false, false, false, moveOutcome::moved},
      {"file onto a file", false, true, false, false, moveOutcome::exists},
      {"folder onto an empty folder", true, false, true, false, moveOutcome::exists},
      {"file onto a folder", false, false, true, false, moveOutcome::exists},
      {"into a folder that does not exist", false, false, false, true, moveOutcome::cannotWrite},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    prepare(r.srcFolder, r.dstFile);
    // A plain rename would replace an empty folder with another folder, so this target tells an
    // exclusive move from an ordinary one.
    if (r.dstFolder) fs::create_directory(dst());
    fs::path target = r.dstParentMissing ? dir.path() / "none" / "dst" : dst();
    EXPECT_EQ(moveExclusive(src(), target), r.want);
    // Whenever the move does not happen, the source must still be in place.
    EXPECT_EQ(fs::exists(src()), r.want != moveOutcome::moved);
    if (r.dstFile) EXPECT_EQ(content(dst()), "old");
  }
}

TEST_F(moving, FallbackWhereTheFlagIsUnknown) {
  // Each of these errors is run through all four rows, giving 12 cases.
  const int noFlag[] = {EINVAL, ENOSYS, EOPNOTSUPP};
  // A file system that answers the flag with flagError; hard links are real unless refused.
  struct unknownFlag : renameCalls {
    int flagError = 0;
    bool linksRefused = false;
    int renameNoReplace(const char*, const char*) const override { return flagError; }
    int link(const char* s, const char* d) const override {
      if (linksRefused) return EPERM;
      return ::link(s, d) == 0 ? 0 : errno;
    }
  };
  struct row {
    const char* what;
    bool srcFolder, dstFile, linksRefused;
    moveOutcome want;
  };
  // link fails with EEXIST on a taken name, which keeps the promise not to replace without the
  // flag. A folder cannot be hard linked, so it has no such way.
  const std::vector<row> rows{
      {"file by link and unlink", false, false, false, moveOutcome::moved},
      {"file onto a file", false, true, false, moveOutcome::exists},
      {"file where links are refused", false, false, true, moveOutcome::cannotWrite},
      {"folder cannot be linked", true, false, false, moveOutcome::cannotWrite},
  };
  for (int e : noFlag)
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.what) + " errno " + std::to_string(e));
      prepare(r.srcFolder, r.dstFile);
      unknownFlag calls;
      calls.flagError = e;
      calls.linksRefused = r.linksRefused;
      EXPECT_EQ(moveExclusive(src(), dst(), calls), r.want);
      if (r.want == moveOutcome::moved) {
        // A link alone would leave the item under both names, so this shows that the unlink
        // followed.
        EXPECT_FALSE(fs::exists(src()));
        EXPECT_EQ(content(dst()), "new");
      } else {
        EXPECT_TRUE(fs::exists(src()));
        EXPECT_EQ(fs::exists(dst()), r.dstFile);
      }
    }
}

TEST(numbered, NamesOnCollision) {
  struct row {
    std::string name;
    bool folder;
    int k;
    std::string want;
  };
  // ".profile" counts as having no extension because its last dot is its first character, whereas
  // "a." has the extension ".", giving "a (1).". "v1.2" is a folder, so its dot means nothing.
  // 9999 is the last attempt, one below placeAttempts.
  const std::vector<row> rows{
      {"report.pdf", false, 0, "report.pdf"}, {"report.pdf", false, 2, "report (2).pdf"},
      {"Photos", true, 1, "Photos (1)"},      {"v1.2", true, 1, "v1.2 (1)"},
      {".profile", false, 1, ".profile (1)"}, {"archive.tar.gz", false, 1, "archive.tar (1).gz"},
      {"README", false, 3, "README (3)"},     {"a.", false, 1, "a (1)."},
      {"x", false, 9999, "x (9999)"},
  };
  for (const auto& r : rows) EXPECT_EQ(numberedName(r.name, r.folder, r.k), r.want) << r.name;
}

// Attempts 0 and 1 are taken, so the item lands under attempt 2 and the files already there keep
// their content.
TEST(placing, TakesTheFirstFreeName) {
  tempFolder staging, dest;
  put(dest.path() / "report.pdf", "1");
  put(dest.path() / "report (1).pdf", "2");
  put(staging.path() / "report.pdf", "new");
  auto at = placeItem(staging.path() / "report.pdf", dest.path(), "report.pdf", false);
  ASSERT_TRUE(at) << at.err().text;
  EXPECT_EQ(*at, dest.path() / "report (2).pdf");
  EXPECT_EQ(content(*at), "new");
  EXPECT_EQ(content(dest.path() / "report.pdf"), "1");
}

// A missing destination ends the search at once with the error of a failed write; trying further
// numbers could not help.
TEST(placing, VanishedDestinationCannotBeWritten) {
  tempFolder staging;
  put(staging.path() / "a", "x");
  auto at = placeItem(staging.path() / "a", staging.path() / "gone", "a", false);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.err().text, cannotWrite().text);
}

}  // namespace
}  // namespace ferrow
