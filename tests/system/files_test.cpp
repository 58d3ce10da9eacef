// Files copied on one computer and pasted into a folder on another, with the real Ferrow on both:
// Ctrl+V in a file manager that says its folder (Nautilus, on the session bus), Ctrl+V in one that
// does not (the folder chooser), and a receiver killed mid-transfer.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/process.h"
#include "tests/system/filemanager.h"
#include "tests/system/fixture.h"
#include "tests/system/tree.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

constexpr const char* pasteHere = "粘贴到这里";

class pasteTest : public bedTest {
 protected:
  // Three files and a folder on a, copied there as a file manager copies them.
  void copyOnA(computer& a) {
    src = bed_->dir() / "on-a";
    put(src / "report.pdf", randomBytes(3'000'000, 1));
    put(src / "empty.txt", "");
    put(src / "notes.md", "# 笔记\n");
    put(src / "Photos" / "2024" / "beach.jpg", randomBytes(400'000, 2));
    fs::create_directories(src / "Photos" / "none");
    must(a.desk().copy(uriList({src / "report.pdf", src / "empty.txt", src / "notes.md", src / "Photos"}),
                       "text/uri-list"));
  }
  fs::path src;
};

TEST_F(pasteTest, copiedOnAPastedOnBWithCtrlVInNautilusAndThroughTheFolderChooser) {
  computer& a = started("a");
  computer& b = started("b");
  must(pair(a, b));
  copyOnA(a);

  fs::path intoNautilus = bed_->dir() / "b-nautilus";
  fs::create_directories(intoNautilus);
  {
    auto nautilus = must(nautilusInFront(b, intoNautilus));
    ASSERT_TRUE(pasteWithCtrlV(b, intoNautilus, 20s)) << "nothing arrived after Ctrl+V";
    EXPECT_TRUE(waitFor([&] { return tree(intoNautilus) == tree(src); }, 30s)) << names(intoNautilus);
  }

  // A file manager that does not say its folder: Ctrl+V opens the chooser at once, in the folder
  // pasted into last, where the user picks a folder by name.
  fs::path chosen = intoNautilus / "chosen";
  fs::create_directories(chosen);
  auto thunar = must(b.startHelper({FERROW_X11_CLIENT, "window", "--class", "thunar,Thunar"}));
  std::string title = "从已配对电脑接收 4 项";
  ASSERT_TRUE(waitFor(
      [&] {
        b.desk().key("ctrl+v");
        return b.waitWindow(title, 1500ms);
      },
      20s))
      << "no folder chooser";
  auto field = b.find("text", "Directory:", title);
  ASSERT_TRUE(field) << "the chooser has no folder field";
  b.desk().click(field->centreX(), field->centreY());
  b.desk().key("ctrl+a");
  b.desk().type(chosen.filename().string());
  // The first click may only close the completion list that typing opened.
  ASSERT_TRUE(waitFor(
      [&] {
        b.press(pasteHere, title);
        return !b.waitWindow(title, 500ms);
      },
      10s))
      << "the chooser stayed open";
  EXPECT_TRUE(waitFor([&] { return tree(chosen) == tree(src); }, 30s)) << names(chosen);
  EXPECT_TRUE(a.running());
  EXPECT_TRUE(b.running());
}

TEST_F(pasteTest, receiverKilledMidTransferLeavesNothingVisibleAndRecoversItsStaging) {
  computer& a = started("a");
  computer& b = started("b");
  must(pair(a, b));
  src = bed_->dir() / "on-a";
  fs::create_directories(src);
  {
    // Large enough to be caught mid-way: its holes read as zeros at memory speed.
    std::ofstream(src / "big.bin", std::ios::binary);
    fs::resize_file(src / "big.bin", 6ull << 30);
  }
  must(a.desk().copy(uriList({src / "big.bin"}), "text/uri-list"));

  fs::path dest = bed_->dir() / "b-dest";
  fs::create_directories(dest);
  auto nautilus = must(nautilusInFront(b, dest));
  ASSERT_TRUE(pasteWithCtrlV(b, dest, 20s));
  fs::path partial;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(dest)) {
          std::error_code ec;
          if (fs::file_size(e.path() / "big.bin", ec) > (64u << 20)) partial = e.path();
        }
        return !partial.empty();
      },
      30s))
      << "no partial file grew";
  b.kill();
  EXPECT_TRUE(visible(dest).empty());
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(tree(b.config() / "Partial").size(), 1u);

  must(b.start());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(hasEntries(dest));
  EXPECT_TRUE(tree(b.config() / "Partial").empty());
  EXPECT_TRUE(a.running());
}

}  // namespace
}  // namespace ferrow::bed
