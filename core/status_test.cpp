/*
 * Checks the status board and the size and progress texts against exact strings in several
 * languages. The fixture fixes the time zone and gives the board a clock that moves only when a
 * test changes it, so log times can be compared literally. The language outlives a single case:
 * table loops set it before each check, and the fixture resets it after each test. Where the
 * number of log lines matters per case, the loop builds a new board.
 */
#include "core/status.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/locale.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using sysclock = std::chrono::system_clock;

// 2023-11-14 22:13:20 UTC.
const sysclock::time_point start{std::chrono::seconds(1'700'000'000)};

class statusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log times are local, so the zone must be fixed for the start time to read 22:13:20 on every
    // machine. localtime_r need not reread TZ by itself, hence the tzset call.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Runs even when a failed ASSERT leaves the test early, so a language set there does not leak
  // into later tests.
  void TearDown() override { setLanguage(0); }

  sysclock::time_point now = start;
  // The lambda reads the member at each call, so adding to now changes the time of the next log
  // line.
  statusBoard board{[this] { return now; }};
};

TEST_F(statusTest, LogLinesCarryTimeAndSkipRepeatsWithinOneSecond) {
  board.say("已连接");
  // 20.9 s still prints as :20, so the second text makes an identical line and is dropped.
  now += 900ms;
  board.say("已连接");
  EXPECT_EQ(board.logLines(), std::vector<std::string>{"22:13:20    已连接"});
  // Now 21.1 s: the same text gets a new time and counts as a new line.
  now += 200ms;
  board.say("已连接");
  board.say("已断开");
  board.say("已连接");  // only the newest line counts as a repeat
  EXPECT_EQ(board.logLines(), (std::vector<std::string>{"22:13:21    已连接", "22:13:21    已断开",
                                                        "22:13:21    已连接", "22:13:20    已连接"}));
  board.clearLog();
  EXPECT_TRUE(board.logLines().empty());
  // Clearing the log leaves the status line as it was.
  EXPECT_EQ(board.statusLine(), "已连接");
}

TEST_F(statusTest, LogKeepsTheNewestHundred) {
  // Sends 101 messages, one more than fits, so message 0 falls out at the old end. Their texts
  // differ, so none is dropped as a repeat although the clock stands still.
  for (int i = 0; i <= 100; ++i) board.say("消息 " + std::to_string(i));
  auto lines = board.logLines();
  ASSERT_EQ(lines.size(), activityLogMax);
  EXPECT_EQ(lines.front(), "22:13:20    消息 100");
  EXPECT_EQ(lines.back(), "22:13:20    消息 1");
}

TEST_F(statusTest, RoutineAndProgressTextsReachOnlyTheLines) {
  // The filter looks for a percent sign only at the end, which is why "50% done" is logged and "发送
  // 50%" is not.
  struct {
    int language;
    std::string text;
    bool logged;
  } cases[] = {
      {0, tr("已更新剪贴板"), false}, {0, "对端已校验", false},
      {0, "发送 50%", false},         {2, "Clipboard updated", false},
      {2, "Peer verified", false},    {2, "已更新剪贴板", true},  // compared in the user's language
      {2, "50% done", true},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    // A new board for each case makes the log size exactly 0 or 1.
    statusBoard b{[this] { return now; }};
    // fileNote reaches both lines and the log, so one call shows that a filtered text is still
    // displayed.
    b.fileNote(c.text);
    EXPECT_EQ(b.statusLine(), c.text);
    EXPECT_EQ(b.fileStatus(), c.text);
    EXPECT_EQ(b.logLines().size(), c.logged ? 1u : 0u) << c.language << " " << c.text;
  }
}

TEST_F(statusTest, FileStatusLine) {
  EXPECT_EQ(board.fileStatus(), "尚无文件操作");
  // Nothing has been noted yet, so the same board now gives its placeholder in the new language.
  setLanguage(2);
  EXPECT_EQ(board.fileStatus(), "No file activity");
  // say leaves the file line alone and fileProgress leaves the status line and log alone, so the
  // two texts stay apart and only the first is logged.
  board.say("已连接");
  board.fileProgress("接收  10%  ·  1.00 / 10.00 MiB  ·  1.00 MiB/s");
  EXPECT_EQ(board.fileStatus(), "接收  10%  ·  1.00 / 10.00 MiB  ·  1.00 MiB/s");
  EXPECT_EQ(board.statusLine(), "已连接");
  EXPECT_EQ(board.logLines().size(), 1u);
}

TEST_F(statusTest, RecentFiles) {
  const std::vector<std::string> three{"a/x.txt", "b/y.txt", "c/z.txt"};
  // Covers the total count beyond two names, a trailing slash, control characters turned into
  // spaces, and an empty list. The count includes the two named files: three paths give "3 items".
  struct {
    int language;
    std::vector<std::string> paths;
    std::string label;
  } cases[] = {
      {0, three, "最近文件   ·   x.txt、y.txt 等 3 项"},
      {2, three, "Recent · x.txt, y.txt · 3 items"},
      {0, {"/home/u/报告.pdf"}, "最近文件   ·   报告.pdf"},
      {2, {"a/one", "b/two/"}, "Recent · one, two"},
      {2, {"dir/li\nne\t1.txt", "x\x1f"}, "Recent · li ne 1.txt, x "},
      {0, {}, "最近文件   ·   暂无"},
      {2, {}, "No recent files"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    // The board is shared by all cases, so the empty lists also show that an earlier text is
    // replaced.
    board.recentFiles(c.paths);
    EXPECT_EQ(board.recentLabel(), c.label);
  }
  board.recentFiles(three);
  // The recent text goes with the log; the label is English because the last case left language 2
  // set.
  board.clearLog();
  EXPECT_EQ(board.recentLabel(), "No recent files");
}

TEST(transferLine, Formats) {
  constexpr std::int64_t mib = 1 << 20;
  // For 1 of 3726 MiB at 1 MiB/s, 3725 s remain: 1 hour, 2 minutes, 5 seconds. For 360,000 s the
  // hours field widens to 100 instead of wrapping into days. Lines without an estimate have
  // finished, have no speed yet, or ran under 0.3 s.
  struct {
    std::int64_t done, total, elapsedNs;
    std::string want;
  } cases[] = {
      {0, 0, 0, "发送  100%  ·  0 / 0 B  ·  0 B/s"},
      {5 * mib, 10 * mib, 2'000'000'000, "发送  50%  ·  5.00 / 10.00 MiB  ·  2.50 MiB/s  ·  ≈ 00:00:02"},
      // A third of a second left rounds up to one.
      {3 * mib, 4 * mib, 1'000'000'000, "发送  75%  ·  3.00 / 4.00 MiB  ·  3.00 MiB/s  ·  ≈ 00:00:01"},
      {mib, 3726 * mib, 1'000'000'000, "发送  0%  ·  1.00 / 3726.00 MiB  ·  1.00 MiB/s  ·  ≈ 01:02:05"},
      // Below 1 MiB in the unit that shows the digits: both sides in the unit of the larger.
      {1, 360'001, 1'000'000'000, "发送  0%  ·  0.0 / 351.6 KiB  ·  1 B/s  ·  ≈ 100:00:00"},
      {300, 900, 1'000'000'000, "发送  33%  ·  300 / 900 B  ·  300 B/s  ·  ≈ 00:00:02"},
      // Under 0.3 s the speed says too little for an estimate; elapsed counts as at least 1 ms.
      {mib, 2 * mib, 299'000'000, "发送  50%  ·  1.00 / 2.00 MiB  ·  3.34 MiB/s"},
      {mib, 2 * mib, 0, "发送  50%  ·  1.00 / 2.00 MiB  ·  1000.00 MiB/s"},
      {10 * mib, 10 * mib, 5'000'000'000, "发送  100%  ·  10.00 / 10.00 MiB  ·  2.00 MiB/s"},
      {0, 10 * mib, 5'000'000'000, "发送  0%  ·  0.00 / 10.00 MiB  ·  0 B/s"},
      {mib / 2, mib, 1'000'000'000, "发送  50%  ·  0.50 / 1.00 MiB  ·  512.0 KiB/s  ·  ≈ 00:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferLine("发送", c.done, c.total, c.elapsedNs), c.want);
}

TEST_F(statusTest, SizesInTheUnitThatShowsTheirDigits) {
  // Besides the unit limits, the cases cover the decimal comma of languages 5, 6 and 8 and the
  // translated unit names of language 6.
  struct {
    int language;
    std::int64_t bytes;
    std::string want;
  } cases[] = {
      {0, 0, "0 B"},
      {0, 1023, "1023 B"},
      {0, 1024, "1.0 KiB"},
      {0, 51'200, "50.0 KiB"},
      {2, 1'048'524, "1023.9 KiB"},
      {2, 1'048'525, "1.00 MiB"},  // not "1024.0 KiB"
      {2, 3 << 20, "3.00 MiB"},
      {5, 1536, "1,5 KiB"},
      {5, 5'505'024, "5,25 MiB"},
      {6, 2 << 20, "2,00 Mio"},
      {6, 10, "10 o"},
      {8, 1'572'864, "1,50 MiB"},
      {3, 1'572'864, "1.50 MiB"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    EXPECT_EQ(sizeText(c.bytes), c.want) << c.language << " " << c.bytes;
  }
  // In a progress line the comma must appear in all three amounts: done, total and speed.
  setLanguage(5);
  EXPECT_EQ(transferLine("Senden", 5 << 20, 10 << 20, 2'000'000'000),
            "Senden  50%  ·  5,00 / 10,00 MiB  ·  2,50 MiB/s  ·  ≈ 00:00:02");
}

TEST_F(statusTest, TransferError) {
  // The disk-full code is found although it sits inside a wrapping error. "连接已重置" and "timeout"
  // carry no system code and get the general advice, whatever their words say.
  struct {
    int language;
    error err;
    std::string want;
  } cases[] = {
      {0, error::wrap("写入失败", error::sys("写入失败", ENOSPC)), "接收失败 · 目标磁盘空间不足。"},
      {0, error{"连接已重置", {}, {}}, "接收中断，请检查两端连接、路径和文件是否变化"},
      {2, error::sys("open", EACCES),
       "Receiving failed · Check folder permissions or choose a writable folder."},
      {2, error{"timeout", {}, {}}, "Receiving interrupted. Check the connection, path and files."},
      // A cut link: the kernel's give-up on unacknowledged data, the other end's reset, or the
      // session closed under the transfer when its other half failed.
      {0, error::wrap("读取失败", error::sys("recv", ETIMEDOUT)), "接收失败 · 连接已断开"},
      {2, error::sys("send", ECONNRESET), "Receiving failed · Connection lost"},
      {2, error{"session closed", std::make_error_code(std::errc::operation_canceled), {}},
       "Receiving failed · Connection lost"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    statusBoard b{[this] { return now; }};
    // The name is passed already translated, since it is inserted into the message as given.
    b.transferError(c.language == 0 ? "接收" : "Receiving", c.err);
    EXPECT_EQ(b.fileStatus(), c.want);
    EXPECT_EQ(b.statusLine(), c.want);
    // The same message must reach both lines and be logged once.
    EXPECT_EQ(b.logLines(), std::vector<std::string>{"22:13:20    " + c.want});
  }
}

}  // namespace
}  // namespace ferrow
