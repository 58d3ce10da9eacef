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

// A second start from the desktop's menu hands over to the running copy, which shows its window;
// one by the login item leaves without a word. Neither meets an alert.
TEST_F(bedTest, aSecondCopyHandsOverQuietlyAndTheFirstKeepsRunning) {
  computer& a = started("a");

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--background"}}) {
    std::string what = args.empty() ? "from the menu" : args.front();
    auto second = must(a.launch(args));
    std::optional<exitStatus> end;
    bool alerted = false;
    waitFor(
        [&] {
          alerted = alerted || a.hasWindow(runningTitle);
          end = second->waitUntil(steady::now());
          return end.has_value();
        },
        20s, 50ms);
    ASSERT_TRUE(end) << what << ": the second copy does not end";
    EXPECT_TRUE(end->success()) << what;
    EXPECT_FALSE(alerted) << what;
    EXPECT_TRUE(a.running()) << what;
  }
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
