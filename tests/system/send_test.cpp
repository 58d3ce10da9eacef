// Files sent directly from one computer to another with the real Ferrow on both, picked through
// the file managers' "Send with Ferrow" ("Ferrow --send") or the window's panel: saved, refused,
// cancelled mid-way by either side, saved without a question once the receiver's device dialog
// says so, and sent by a Ferrow that the file manager's entry started.
#include <map>
#include <regex>

#include "tests/system/fixture.h"
#include "tests/system/notices.h"
#include "tests/system/tree.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;
using fileTree = std::map<std::string, std::string>;

class sendTest : public bedTest {
 protected:
  void SetUp() override {
    bedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    a = &started("a");
    b = &started("b");
    must(pair(*a, *b));
  }

  // B's receiving folder as it has never been set: Downloads/Ferrow in its home.
  fs::path inbox() const { return b->home() / "Downloads" / "Ferrow"; }
  fs::path folderOnA() const { return bed_->dir() / "on-a"; }
  fs::path onA(const std::string& name) const { return folderOnA() / name; }

  // A sends paths to B, and B answers its question with button; what the question said.
  std::string sendAndAnswer(const std::vector<fs::path>& paths, const std::string& button) {
    must(sendWithFerrow(*a, paths));
    must(confirmSend(*a, b->hostName()));
    return must(answerIncoming(*b, button, 15s));
  }

  // Whether the task rows of both show the parcel's final state; A's window has come to its
  // transfers page by itself, B's is brought there.
  void expectEnds(const std::string& name, const std::string& onA, const std::string& onB) {
    EXPECT_TRUE(taskRow(*a, b->hostName(), name, onA, 15s)) << "A shows:" << shownControls(*a);
    must(openTab(*b, transfersTab));
    EXPECT_TRUE(taskRow(*b, a->hostName(), name, onB, 15s)) << "B shows:" << shownControls(*b);
  }

  // Nothing in B's receiving folder, hidden staging included, and no staging record.
  void expectNothingOnB() {
    EXPECT_TRUE(waitFor([&] { return !hasEntries(inbox()); }, 10s)) << names(inbox());
    EXPECT_TRUE(tree(b->config() / "Partial").empty());
  }

  computer* a = nullptr;
  computer* b = nullptr;
};

TEST_F(sendTest, acceptedFilesAndAFolderLandInOneFolderByteForByte) {
  fs::path src = onA("chosen");
  put(src / "report.pdf", randomBytes(3'000'000, 1));
  put(src / "empty.txt", "");
  put(src / "notes.md", "# 笔记\n");
  put(src / "Photos" / "2024" / "beach.jpg", randomBytes(400'000, 2));
  fs::create_directories(src / "Photos" / "none");
  auto notices = must(noticeWatch::start(*b));
  std::string asked =
      sendAndAnswer({src / "report.pdf", src / "empty.txt", src / "notes.md", src / "Photos"}, saveButton);
  EXPECT_NE(asked.find(a->hostName()), std::string::npos) << asked;
  EXPECT_NE(asked.find("report.pdf (4) · 3.24 MiB"), std::string::npos) << asked;
  EXPECT_NE(asked.find(inbox().string()), std::string::npos) << asked;

  // Several items arrive in one folder "Ferrow YYYYMMDD-HHMMSS", and the staging folder is gone.
  fs::path landed;
  EXPECT_TRUE(waitFor(
      [&] {
        std::vector<fs::path> all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inbox(), ec)) all.push_back(e.path());
        if (all.size() != 1) return false;
        landed = all.front();
        return tree(landed) == tree(src);
      },
      30s))
      << names(inbox());
  EXPECT_TRUE(std::regex_match(landed.filename().string(), std::regex("Ferrow [0-9]{8}-[0-9]{6}"))) << landed;
  expectEnds("report.pdf", "已送达", "已保存");
  EXPECT_TRUE(tree(b->config() / "Partial").empty());
  EXPECT_TRUE(notices->shows(sendFilesTitle, "已保存", 5s)) << notices->shown().size() << " notifications";
}

// Chosen in the window's panel this time, as a user picks files there. The panel hands its choice
// over in typed order or, once its folder view has caught up with the typing, in the view's sorted
// order: names typed in sorted order make both the same.
TEST_F(sendTest, refusedParcelLeavesNothingOnTheReceiver) {
  put(onA("refused.txt"), randomBytes(2'000, 3));
  put(onA("second.txt"), "");
  ASSERT_TRUE(waitFor([&] { return a->press("发送文件…"); }, 3s)) << shownControls(*a);
  must(chooseInPanel(*a, sendFilesTitle, folderOnA(), {"refused.txt", "second.txt"}));
  must(confirmSend(*a, b->hostName()));
  std::string asked = must(answerIncoming(*b, cancelButton, 15s));
  EXPECT_NE(asked.find("refused.txt (2)"), std::string::npos) << asked;
  expectEnds("refused.txt", "已拒绝", "已拒绝");
  expectNothingOnB();
}

// Who cancels a parcel mid-way, and the final texts of A's and B's tasks.
struct cancelCase {
  const char* who;
  bool sender;
  const char* onA;
  const char* onB;
};

void PrintTo(const cancelCase& k, std::ostream* out) {
  *out << k.who;
}

class cancelTest : public sendTest, public ::testing::WithParamInterface<cancelCase> {};

TEST_P(cancelTest, midWayLeavesNothingOnTheReceiverAndALaterParcelArrives) {
  const cancelCase& k = GetParam();
  // Its holes read as zeros at memory speed, so the receiver writes while the user cancels.
  put(onA("big.bin"), "");
  fs::resize_file(onA("big.bin"), 4ull << 30);
  sendAndAnswer({onA("big.bin")}, saveButton);
  fs::path partial;
  ASSERT_TRUE(waitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inbox(), ec))
          if (fs::file_size(e.path() / "big.bin", ec) > (32u << 20)) partial = e.path();
        return !partial.empty();
      },
      30s))
      << "no partial file grew: " << names(inbox());
  EXPECT_TRUE(partial.filename().string().starts_with(".")) << partial;

  // On the task list, mid-way: the row shows bytes moving; the user selects it and cancels.
  computer& user = k.sender ? *a : *b;
  const computer& other = k.sender ? *b : *a;
  if (!k.sender) must(openTab(*b, transfersTab));
  auto row = taskRow(user, other.hostName(), "big.bin", k.sender ? "发送" : "接收", 5s);
  ASSERT_TRUE(row) << user.name << " shows:" << shownControls(user);
  EXPECT_EQ(row->name.find("    ·    0.00 / "), std::string::npos) << row->name;
  must(cancelTask(user, *row));
  expectEnds("big.bin", k.onA, k.onB);
  expectNothingOnB();

  put(onA("later.txt"), "after the cancel\n");
  sendAndAnswer({onA("later.txt")}, saveButton);
  // One item arrives under its own name.
  EXPECT_TRUE(waitFor(
      [&] {
        return tree(inbox()) == fileTree{{"later.txt", "after the cancel\n"}};
      },
      15s))
      << names(inbox());
  EXPECT_TRUE(taskRow(*a, b->hostName(), "later.txt", "已送达", 15s)) << "A shows:" << shownControls(*a);
}

// The receiver's cancel refuses what is still coming, which the sender shows as declined.
INSTANTIATE_TEST_SUITE_P(bySide, cancelTest,
                         ::testing::Values(cancelCase{"sender", true, "已取消", "已取消"},
                                           cancelCase{"receiver", false, "已拒绝", "已取消"}),
                         [](const auto& info) { return std::string(info.param.who); });

TEST_F(sendTest, autoAcceptTurnedOnInTheDeviceDialogSavesWithoutAsking) {
  ASSERT_TRUE(waitFor([&] { return b->press("设备"); }, 3s)) << shownControls(*b);
  ASSERT_TRUE(b->waitWindow("设备与传输", 5s));
  ASSERT_TRUE(
      waitFor([&] { return clickStarting(*b, "push button", "设置 " + a->hostName(), "设备与传输"); }, 3s))
      << shownControls(*b);
  // The two segments "手动确认" and "自动接收" are check boxes to a screen reader.
  ASSERT_TRUE(waitFor([&] { return clickStarting(*b, "check box", "自动接收"); }, 5s)) << shownControls(*b);
  ASSERT_TRUE(waitFor([&] { return b->press(saveButton); }, 3s));
  const std::string confirm = "以后自动保存这台设备发来的文件？";
  ASSERT_TRUE(b->waitWindow(confirm, 5s)) << shownControls(*b);
  EXPECT_NE(shownControls(*b).find(inbox().string()), std::string::npos) << shownControls(*b);
  ASSERT_TRUE(b->press("自动接收", confirm));
  ASSERT_TRUE(waitFor([&] { return !b->hasWindow(confirm); }, 5s));

  auto notices = must(noticeWatch::start(*b));
  put(onA("auto.bin"), randomBytes(1'500'000, 4));
  must(sendWithFerrow(*a, {onA("auto.bin")}));
  must(confirmSend(*a, b->hostName()));
  bool asked = false;
  EXPECT_TRUE(waitFor(
      [&] {
        asked = asked || b->hasWindow(incomingTitle);
        return tree(inbox()) == fileTree{{"auto.bin", randomBytes(1'500'000, 4)}};
      },
      20s))
      << names(inbox());
  EXPECT_FALSE(asked) << "B asked about a parcel from a computer it saves from without asking";
  expectEnds("auto.bin", "已送达", "已保存");
  EXPECT_TRUE(notices->shows(sendFilesTitle, "已保存", 5s)) << notices->shown().size() << " notifications";
}

TEST_F(sendTest, cancelledWhileTheReceiverIsAskedMakesItsLaterSaveDoNothing) {
  put(onA("asked.txt"), "cancelled while asked\n");
  must(sendWithFerrow(*a, {onA("asked.txt")}));
  must(confirmSend(*a, b->hostName()));
  ASSERT_TRUE(b->waitWindow(incomingTitle, 15s));
  auto row = taskRow(*a, b->hostName(), "asked.txt", "等待接收", 5s);
  ASSERT_TRUE(row) << "A shows:" << shownControls(*a);
  must(cancelTask(*a, *row));
  EXPECT_TRUE(taskRow(*a, b->hostName(), "asked.txt", "已取消", 5s)) << "A shows:" << shownControls(*a);
  must(answerIncoming(*b, saveButton, 1s));
  expectEnds("asked.txt", "已取消", "已取消");
  expectNothingOnB();
}

TEST_F(sendTest, sendEntryStartsFerrowWhenItIsNotRunning) {
  put(onA("cold.bin"), randomBytes(300'000, 5));
  a->stop();
  must(a->start({"--send", onA("cold.bin").string()}));
  // Once the saved pairing has connected again, the started Ferrow asks where to.
  must(confirmSend(*a, b->hostName()));
  must(answerIncoming(*b, saveButton, 15s));
  EXPECT_TRUE(waitFor(
      [&] {
        return tree(inbox()) == fileTree{{"cold.bin", randomBytes(300'000, 5)}};
      },
      15s))
      << names(inbox());
  expectEnds("cold.bin", "已送达", "已保存");
}

}  // namespace
}  // namespace ferrow::bed
