// Starting the real Ferrow as a user does: a second copy, the first start's code dialog.
#include <fstream>

#include "tests/system/fixture.h"

namespace ferrow::bed {
namespace {

constexpr const char* codeTitle = "青岚  ·  4 位配对码";
constexpr const char* runningTitle = "青岚已在运行";

std::string codeOf(computer& c) {
  std::ifstream in(c.config() / "code", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(bedTest, aSecondCopyIsToldOrQuietAndTheFirstKeepsRunning) {
  computer& a = started("a");

  auto second = must(a.launch({}));
  ASSERT_TRUE(a.waitWindow(runningTitle, 20s)) << a.log();
  ASSERT_TRUE(waitFor([&] { return a.press("知道了", runningTitle); }, 10s));
  auto status = second->waitUntil(steady::now() + 10s);
  ASSERT_TRUE(status) << "the second copy stays after its alert";
  EXPECT_TRUE(status->success());

  // Started by the login item while the user's copy runs: it leaves without a word.
  auto quiet = must(a.launch({"--background"}));
  std::optional<exitStatus> end;
  bool alerted = false;
  waitFor(
      [&] {
        alerted = alerted || a.hasWindow(runningTitle);
        end = quiet->waitUntil(steady::now());
        return end.has_value();
      },
      20s, 50ms);
  ASSERT_TRUE(end) << "the background copy does not end";
  EXPECT_TRUE(end->success());
  EXPECT_FALSE(alerted);
  EXPECT_TRUE(a.running());
}

TEST_F(bedTest, aCodeFileWithALineFeedIsProposedAtTheFirstStart) {
  computer* a = must(bed_->add("a", "1234"));
  must(a->setCode("2468\n"));  // as an editor saves it
  must(a->start());
  ASSERT_TRUE(a->waitWindow(codeTitle, 10s));
  ASSERT_TRUE(waitFor([&] { return a->press("开启同步", codeTitle); }, 10s));
  // Saved as proposed, without the line feed; the app goes on to its window.
  EXPECT_TRUE(waitFor([&] { return codeOf(*a) == "2468"; }, 10s)) << codeOf(*a);
  EXPECT_TRUE(waitFor([&] { return !a->hasWindow(codeTitle) && a->sessions().has_value(); }, 20s));
  EXPECT_TRUE(a->running());
}

TEST_F(bedTest, cancelAtTheFirstStartQuitsAndWritesNothing) {
  computer* a = must(bed_->add("a", "1234"));
  std::filesystem::remove(a->config() / "code");
  must(a->start());
  ASSERT_TRUE(a->waitWindow(codeTitle, 10s));
  ASSERT_TRUE(waitFor([&] { return a->press("取消", codeTitle); }, 10s));
  auto end = a->ended(10s);
  ASSERT_TRUE(end) << "still running after the cancel";
  EXPECT_TRUE(end->success());
  EXPECT_FALSE(std::filesystem::exists(a->config() / "code"));
}

}  // namespace
}  // namespace ferrow::bed
