/*
 * Runs desktopWrite and readFile against real files, links, FIFOs, a device and /proc inside and
 * beside a temporary folder. After writes, the fixture's helpers look at contents, permission bits
 * and leftover temporary files. Failures are provoked through the system itself, such as a missing
 * folder, a link loop or a file-size limit, and are recognised by errno, not by message text.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include "base/testkit.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

class filesTest : public ::testing::Test {
 protected:
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The stream is a temporary, so the file is flushed and closed before put returns and a later
  // read sees all of it.
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    // stat follows links, so a link's path gives the mode of its target.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Names in dir starting with the temporary prefix.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // Recursive, because a write through a link creates its temporary file in the target's folder,
    // not beside the link.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.rfind(desktopTempPrefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  // Must stay above dir, whose initialiser calls tmp.path(): members are initialised in
  // declaration order.
  tempFolder tmp;
  fs::path dir = tmp.path();
};

TEST_F(filesTest, WritesAndReplacesPrivately) {
  fs::path target = dir / "desktop.json";
  ASSERT_TRUE(desktopWrite(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(mode(target), 0600u);

  // Loosened first, so the 0600 found after the next write can only come from the replacement
  // file.
  fs::permissions(target, fs::perms(0644));
  std::string big(3 << 20, 'z');
  // An embedded NUL shows that the length, not a terminator, decides how much of the 3 MiB is
  // written.
  big[12345] = '\0';
  ASSERT_TRUE(desktopWrite(target, big));
  EXPECT_EQ(slurp(target), big);
  EXPECT_EQ(mode(target), 0600u);

  ASSERT_TRUE(desktopWrite(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_TRUE(leftovers().empty());

  // A bare file name lands in the working directory.
  fs::path was = fs::current_path();
  // The working directory belongs to the whole process. EXPECT, unlike ASSERT, lets a failed write
  // go on to the line that restores it.
  fs::current_path(dir);
  EXPECT_TRUE(desktopWrite("bare", "b"));
  fs::current_path(was);
  EXPECT_EQ(slurp(dir / "bare"), "b");
}

TEST_F(filesTest, FailuresLeaveOldStateAndNoTemporaryFile) {
  // Folder missing: nothing can be created.
  auto r = desktopWrite(dir / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(ENOENT)) << r.err().text;
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // Target is a non-empty folder: the rename fails and the folder stays as it was.
  fs::create_directory(dir / "folder");
  put(dir / "folder" / "inside", "kept");
  r = desktopWrite(dir / "folder", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(EISDIR) || r.err().is(ENOTEMPTY) || r.err().is(EEXIST)) << r.err().text;
  EXPECT_EQ(slurp(dir / "folder" / "inside"), "kept");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(filesTest, WritesThroughSymbolicLinks) {
  // The user keeps the real file elsewhere (a folder of dotfiles) and links it in.
  fs::create_directory(dir / "dotfiles");
  put(dir / "dotfiles" / "desktop.json", "old");
  fs::create_directory(dir / "config");
  fs::create_symlink("../dotfiles/desktop.json", dir / "config" / "desktop.json");
  // Two hops: again leads to desktop.json, which leads to ../dotfiles/desktop.json. Each target is
  // relative to its link's own folder, not to the working directory.
  fs::create_symlink("desktop.json", dir / "config" / "again");
  for (const char* name : {"desktop.json", "again"}) {
    // The name doubles as the contents, so the second round cannot pass on what the first one
    // wrote.
    ASSERT_TRUE(desktopWrite(dir / "config" / name, name));
    EXPECT_TRUE(fs::is_symlink(dir / "config" / name)) << name;
    EXPECT_EQ(slurp(dir / "dotfiles" / "desktop.json"), name);
    EXPECT_EQ(mode(dir / "dotfiles" / "desktop.json"), 0600u);
  }
  // Checked once more because writing through again passes this middle link, which must survive
  // too.
  EXPECT_TRUE(fs::is_symlink(dir / "config" / "desktop.json"));
  EXPECT_TRUE(leftovers().empty());

  // A link to itself never resolves: throughLinks gives up with ELOOP before a temporary file is
  // created.
  fs::create_symlink("loop", dir / "config" / "loop");
  auto r = desktopWrite(dir / "config" / "loop", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(ELOOP)) << r.err().text;
  EXPECT_TRUE(fs::is_symlink(dir / "config" / "loop"));
}

TEST_F(filesTest, WriteErrorKeepsOldFile) {
  fs::path target = dir / "desktop.json";
  put(target, "old contents");
  // A file-size limit makes write() fail with EFBIG even for root.
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // Exceeding the limit also raises SIGXFSZ, which kills the process by default; once ignored,
  // write() simply fails.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  // Only the soft limit drops, so raising it again needs no privilege.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of 100000 bytes the first write() stores 4096; writeFd continues with the rest and gets EFBIG,
  // so the rename is never reached.
  auto r = desktopWrite(target, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, oldHandler);

  // Asserted after the limit and handler are restored, since a failing ASSERT returns at once and
  // would leave both in force for later tests.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(EFBIG)) << r.err().text;
  EXPECT_EQ(slurp(target), "old contents");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(filesTest, ReadFile) {
  put(dir / "ten", "0123456789");
  put(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("ten", dir / "relative link");
  fs::create_symlink(dir / "relative link", dir / "link to a link");
  fs::create_symlink("loop", dir / "loop");
  fs::create_symlink("fifo", dir / "link to the fifo");
  fs::create_symlink("nope", dir / "dangling");
  struct readCase {
    const char* name;
    fs::path path;
    std::size_t limit;
    int wantErrno;  // 0: success
    std::string want;
  };
  // The limit is inclusive: ten bytes pass with 10 and fail with 9, and an empty file passes with
  // 0.
  const std::vector<readCase> cases = {
      {"whole", dir / "ten", SIZE_MAX, 0, "0123456789"},
      {"exactly the limit", dir / "ten", 10, 0, "0123456789"},
      {"one past the limit", dir / "ten", 9, EFBIG, ""},
      {"empty", dir / "empty", 0, 0, ""},
      {"missing", dir / "nope", SIZE_MAX, ENOENT, ""},
      {"folder", dir, SIZE_MAX, EISDIR, ""},
      // Neither waits for a writer nor reads a stream without end.
      {"fifo", dir / "fifo", SIZE_MAX, ESPIPE, ""},
      {"device", "/dev/zero", SIZE_MAX, ESPIPE, ""},
      {"relative link", dir / "relative link", SIZE_MAX, 0, "0123456789"},
      {"link to a link", dir / "link to a link", SIZE_MAX, 0, "0123456789"},
      {"link to the fifo", dir / "link to the fifo", SIZE_MAX, ESPIPE, ""},
      {"link loop", dir / "loop", SIZE_MAX, ELOOP, ""},
      {"dangling link", dir / "dangling", SIZE_MAX, ENOENT, ""},
      // Reports size 0 but has contents: the limit holds while reading.
      {"proc file over limit", "/proc/self/status", 16, EFBIG, ""},
  };
  for (const auto& c : cases) {
    auto r = readFile(c.path, c.limit);
    if (c.wantErrno == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.err().text;
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      // Has to stop here on an unexpected success: err() on a result that holds a value throws.
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.err().is(c.wantErrno)) << c.name << ": " << r.err().text;
    }
  }
  // With no limit the same zero-size file is read in full, by appending chunks until end of file.
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
