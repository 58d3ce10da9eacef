/*
 * Checks the file list parsers and writers against literal clipboard text, covering accepted and
 * refused URIs, whole lists, and paths written and parsed back.
 */
#include "platform/filelist.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// Escapes are decoded once and after the fragment is cut: "%23" survives as "#" in the name while
// "#fragment" is dropped. Climbing above the root ends at the root.
TEST(localPath, acceptsOnlyLocalFiles) {
  struct testCase {
    const char* uri;
    const char* path;  // "" when refused
  };
  const testCase cases[] = {
      {"file:///home/a/b.txt", "/home/a/b.txt"},
      {"FILE://LocalHost/tmp/x", "/tmp/x"},
      {"file:/tmp/kde-style", "/tmp/kde-style"},
      {"file:///tmp/a%20b/%C3%A9t%c3%a9", "/tmp/a b/été"},
      {"file:///tmp/100%25", "/tmp/100%"},
      {"file:///tmp//a/./b/../c/", "/tmp/a/c"},
      {"file:///../../etc", "/etc"},
      {"file:///tmp/a%23b#fragment", "/tmp/a#b"},
      {"file:///", "/"},
      {"file://otherhost/tmp/x", ""},
      {"http://example.com/a", ""},
      {"file://", ""},
      {"file:relative/path", ""},
      {"file:///tmp/bad%2", ""},
      {"file:///tmp/bad%zz", ""},
      {"file:///tmp/nul%00byte", ""},
      {"/tmp/plain-path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localPath(c.uri), c.path) << c.uri;
}

TEST(parseURIList, readsLinesAndRefusesMixedLists) {
  EXPECT_EQ(parseURIList("file:///a%20b\r\nfile:///c\r\n"), (std::vector<std::string>{"/a b", "/c"}));
  EXPECT_EQ(parseURIList("# comment\nfile:///a\n\nfile:///b"), (std::vector<std::string>{"/a", "/b"}));
  // One web link refuses the whole list, including the valid file before it.
  EXPECT_TRUE(parseURIList("file:///a\r\nhttps://example.com/\r\n").empty());
  EXPECT_TRUE(parseURIList("https://example.com/page\r\n").empty());
  EXPECT_TRUE(parseURIList("# only a comment\r\n").empty());
  EXPECT_TRUE(parseURIList("").empty());
}

TEST(parseGnomeCopiedFiles, needsTheOperationLine) {
  EXPECT_EQ(parseGnomeCopiedFiles("copy\nfile:///a\nfile:///b%20c"),
            (std::vector<std::string>{"/a", "/b c"}));
  // The carriage return after "cut" is trimmed before the operation is compared.
  EXPECT_EQ(parseGnomeCopiedFiles("cut\r\nfile:///a\n"), (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(parseGnomeCopiedFiles("file:///a\nfile:///b").empty());
  EXPECT_TRUE(parseGnomeCopiedFiles("copy").empty());
  EXPECT_TRUE(parseGnomeCopiedFiles("move\nfile:///a").empty());
}

TEST(uriList, roundTripsAwkwardNames) {
  // Each name holds characters that would break the list or be cut off if left unescaped. The
  // paths are already clean, since parsing normalises them and the comparison is exact.
  std::vector<std::string> paths{"/tmp/a b", "/tmp/100%", "/tmp/été/#?", "/tmp/line\nbreak",
                                 "/tmp/plain-._~"};
  EXPECT_EQ(parseURIList(uriList(paths)), paths);
  EXPECT_EQ(parseGnomeCopiedFiles(gnomeCopiedFiles(paths)), paths);
  EXPECT_EQ(uriList({"/a b"}), "file:///a%20b\r\n");
  EXPECT_EQ(gnomeCopiedFiles({"/a", "/b"}), "copy\nfile:///a\nfile:///b");
}

}  // namespace
}  // namespace ferrow
