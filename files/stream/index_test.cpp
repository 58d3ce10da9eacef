/*
 * Runs the index over real folder trees and checks the order, sizes and sources of its entries,
 * then each kind of refusal, the entry limit and a system error. The refusal table gives each case
 * a function that builds its files in a fresh folder and returns the paths to offer. Expected
 * texts go through the same translation call as the code, so the tests do not depend on the
 * language in use.
 */
#include "files/stream/index.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/locale.h"
#include "files/stream/stream_testing.h"

namespace ferrow {
namespace {

using namespace streamtest;

TEST(index, WalkOrderRelativeNamesAndTotal) {
  tempFolder t;
  put(t.path() / "Photos" / "b.jpg", "bb");
  put(t.path() / "Photos" / "a" / "z.txt", "zzz");
  put(t.path() / "Photos" / "B.txt", "");
  fs::create_directories(t.path() / "Photos" / "empty");
  put(t.path() / "notes.txt", "n");
  // The trailing "/." checks that a path is cleaned before its name is taken: the entry must still
  // be "notes.txt".
  auto idx = index({(t.path() / "Photos").string(), (t.path() / "notes.txt").string() + "/."});
  ASSERT_TRUE(idx) << idx.err().text;
  std::vector<std::string> rels;
  for (const auto& e : idx->entries) rels.push_back(e.rel + "=" + std::to_string(e.n));
  // Upper-case "B" sorts before lower-case "a" by byte value, and the content of "a" follows it
  // directly, ahead of "b.jpg". An empty file has size 0, a folder -1.
  EXPECT_EQ(rels,
            (std::vector<std::string>{"Photos=-1", "Photos\\B.txt=0", "Photos\\a=-1", "Photos\\a\\z.txt=3",
                                      "Photos\\b.jpg=2", "Photos\\empty=-1", "notes.txt=1"}));
  // 0 + 3 + 2 + 1: the -1 of a folder is not added in.
  EXPECT_EQ(idx->total, 6);
  // The source keeps the local "/" separators; only the relative path is rewritten.
  EXPECT_EQ(idx->entries[3].src, (t.path() / "Photos" / "a" / "z.txt").string());
}

TEST(index, Refusals) {
  const std::string duplicate = tr("无效或同名项目");
  const std::string special = tr("含符号链接或超过 5 万项");
  const std::string windows = tr("文件名与 Windows 不兼容");
  // Shown as they are, naming the file with its break made visible.
  const std::string lineFeed = tr("文件名含换行符，无法发送：%s", "top/a\\nb.txt");
  const std::string carriageReturn = tr("文件名含换行符，无法发送：%s", "r\\rx");
  struct row {
    const char* what;
    std::function<std::vector<std::string>(const fs::path&)> make;
    std::string want;  // the error's text; "ENOENT" for the walk's own error
  };
  const std::vector<row> rows{
      {"relative path", [](const fs::path&) { return std::vector<std::string>{"docs/a.txt"}; }, duplicate},
      {"the root", [](const fs::path&) { return std::vector<std::string>{"/"}; }, duplicate},
      {"names that differ only in case",
       [](const fs::path& d) {
         // The two lie in different folders, yet both would become top-level names of one
         // transfer, so only their last parts are compared.
         put(d / "x" / "Notes", "1");
         put(d / "y" / "notes", "2");
         return std::vector<std::string>{(d / "x" / "Notes").string(), (d / "y" / "notes").string()};
       },
       duplicate},
      {"names that differ only in a non-ASCII case",
       [](const fs::path& d) {
         put(d / "x" / "Été", "1");
         put(d / "y" / "éTÉ", "2");
         return std::vector<std::string>{(d / "x" / "Été").string(), (d / "y" / "éTÉ").string()};
       },
       duplicate},
      {"top-level link",
       [](const fs::path& d) {
         put(d / "real", "x");
         fs::create_symlink(d / "real", d / "link");
         return std::vector<std::string>{(d / "link").string()};
       },
       special},
      {"link deep inside",
       [](const fs::path& d) {
         put(d / "top" / "a" / "b" / "f", "x");
         // The link leads back to a folder above itself, so a walk that followed it would go round
         // in a loop.
         fs::create_directory_symlink(d / "top" / "a", d / "top" / "a" / "b" / "loop");
         return std::vector<std::string>{(d / "top").string()};
       },
       special},
      {"socket",
       [](const fs::path& d) {
         // Binding creates the socket's file, which outlives the closed descriptor; it is neither
         // a folder nor a regular file.
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::string p = (d / "sock").string();
         // copy adds no terminator; the zeroed structure and the byte held back supply it.
         p.copy(a.sun_path, sizeof a.sun_path - 1);
         ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         ::close(s);
         return std::vector<std::string>{p};
       },
       special},
      {"owner-marker name",
       [](const fs::path& d) {
         put(d / ".qm-owner", "x");
         return std::vector<std::string>{(d / ".qm-owner").string()};
       },
       windows},
      {"colon inside a folder",
       [](const fs::path& d) {
         // The item offered is the folder, so this also shows that names are checked below the top
         // level.
         put(d / "top" / "a:b.txt", "x");
         return std::vector<std::string>{(d / "top").string()};
       },
       windows},
      {"backslash in a name",
       [](const fs::path& d) {
         put(d / "a\\b", "x");
         return std::vector<std::string>{(d / "a\\b").string()};
       },
       windows},
      {"line feed inside a folder",
       [](const fs::path& d) {
         put(d / "top" / "a\nb.txt", "x");
         return std::vector<std::string>{(d / "top").string()};
       },
       lineFeed},
      {"carriage return in a top-level name",
       [](const fs::path& d) {
         put(d / "r\rx", "x");
         return std::vector<std::string>{(d / "r\rx").string()};
       },
       carriageReturn},
      {"vanished item", [](const fs::path& d) { return std::vector<std::string>{(d / "gone").string()}; },
       "ENOENT"},
  };
  // Each character gets its own folder and top-level file; colon and backslash have rows in the
  // table.
  for (const char* ch : {"*", "?", "\"", "<", ">", "|"}) {
    tempFolder t;
    put(t.path() / (std::string("n") + ch), "x");
    auto idx = index({(t.path() / (std::string("n") + ch)).string()});
    ASSERT_FALSE(idx) << ch;
    EXPECT_EQ(idx.err().text, windows) << ch;
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tempFolder t;
    auto idx = index(r.make(t.path()));
    ASSERT_FALSE(idx);
    // The system error is compared by its code, because its text is not one of the translated
    // refusals.
    if (r.want == "ENOENT")
      EXPECT_TRUE(idx.err().is(ENOENT));
    else
      EXPECT_EQ(idx.err().text, r.want);
    // Only the two line-break refusals count as named; the others, and the walk's own error, must
    // not.
    EXPECT_EQ(namedRefusal(idx.err()), r.want == lineFeed || r.want == carriageReturn);
  }
}

TEST(index, FiftyThousandEntriesAndNoMore) {
  tempFolder t;
  fs::create_directories(t.path() / "top");
  // The folder itself is an entry.
  for (std::size_t i = 1; i < indexEntriesMax; ++i) std::ofstream(t.path() / "top" / std::to_string(i));
  auto idx = index({(t.path() / "top").string()});
  ASSERT_TRUE(idx) << idx.err().text;
  // 49,999 files, numbered from 1, plus the folder make exactly 50,000.
  EXPECT_EQ(idx->entries.size(), indexEntriesMax);
  // Brings the tree to 50,001 entries, so the last one visited finds the index full.
  std::ofstream(t.path() / "top" / "one-more");
  auto over = index({(t.path() / "top").string()});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.err().text, tr("含符号链接或超过 5 万项"));
}

TEST(index, UnreadableFolderEndsTheIndexWithItsError) {
  // Root passes permission checks, so the folder would open and no error would arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  tempFolder t;
  put(t.path() / "top" / "locked" / "f", "x");
  fs::permissions(t.path() / "top" / "locked", fs::perms::none);
  auto idx = index({(t.path() / "top").string()});
  // Restored before the assertions, since a failing one returns at once and would leave a folder
  // whose content cannot be removed.
  fs::permissions(t.path() / "top" / "locked", fs::perms::owner_all);
  ASSERT_FALSE(idx);
  // The locked folder can still be examined through its parent; it is opening it that fails.
  EXPECT_TRUE(idx.err().is(EACCES));
}

}  // namespace
}  // namespace ferrow
