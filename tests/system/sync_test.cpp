// Clipboard sync between separate computers running the real Ferrow, as their users see it.
#include <fstream>

#include "tests/system/fixture.h"
#include "tests/system/gnomedesk.h"

namespace ferrow::bed {
namespace {

// Long enough for many ticks and a discovery pass; a copy that has not left by then stays.
constexpr auto settleTime = 2500ms;

std::string png(testBed& bed, const std::string& name, const std::string& picture) {
  auto file = bed.dir() / name;
  ran r = run({"convert", "-size", "64x48", picture, "PNG24:" + file.string()});
  if (!r.ok()) throw std::runtime_error("convert: " + r.out);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether two PNG files show the same pixels (ImageMagick counts the pixels that differ).
bool samePixels(testBed& bed, const std::string& a, const std::string& b) {
  auto fa = bed.dir() / "same-a.png", fb = bed.dir() / "same-b.png";
  std::ofstream(fa, std::ios::binary) << a;
  std::ofstream(fb, std::ios::binary) << b;
  ran r = run({"compare", "-metric", "AE", fa.string(), fb.string(), "null:"});
  return r.ok() && r.out.starts_with("0");
}

// The PNG on the X11 clipboard of to once it offers one, within 5 s.
std::optional<std::string> arrivedPNG(computer& to) {
  std::optional<std::string> got;
  bool arrived = waitFor(
      [&] {
        auto types = to.desk().types();
        if (std::find(types.begin(), types.end(), "image/png") == types.end()) return false;
        got = to.desk().paste("image/png");
        return got && got->starts_with("\x89PNG");
      },
      5s);
  return arrived ? got : std::nullopt;
}

TEST_F(bedTest, unpairedComputersKeepTheirCopies) {
  computer& a = started("a");
  computer& b = started("b");
  std::string onA = freshText("only on A"), onB = freshText("only on B");
  must(a.desk().copy(onA));
  must(b.desk().copy(onB));
  std::this_thread::sleep_for(settleTime);
  EXPECT_TRUE(a.running());
  EXPECT_TRUE(b.running());
  EXPECT_EQ(a.desk().paste(), onA);
  EXPECT_EQ(b.desk().paste(), onB);
  EXPECT_EQ(a.sessions(), 0);
  EXPECT_EQ(b.sessions(), 0);
}

TEST_F(bedTest, pairingShowsOneCodeOnBothScreensThenSyncsTextAndImages) {
  computer& a = started("a");
  computer& b = started("b");
  std::string code = must(pair(a, b));
  EXPECT_EQ(code, expectedCode(must(a.deviceKey()), must(b.deviceKey())));

  std::string text = freshText("从 A 复制");
  must(carry(a, b, text, 5s));

  std::string image = png(*bed_, "from-b.png", "gradient:#1e90ff-#ff8c00");
  must(b.desk().copy(image, "image/png"));
  auto got = arrivedPNG(a);
  ASSERT_TRUE(got) << "A's clipboard offers " << ::testing::PrintToString(a.desk().types());
  EXPECT_TRUE(samePixels(*bed_, image, *got));
}

TEST_F(bedTest, pairedComputersReconnectAfterRestartWithoutAsking) {
  computer& a = started("a");
  computer& b = started("b");
  must(pair(a, b));
  a.stop();
  b.stop();

  auto restarted = steady::now();
  must(a.start());
  must(b.start());
  bool asked = false;
  bool both = waitFor(
      [&] {
        asked = asked || a.hasWindow(confirmTitle) || b.hasWindow(confirmTitle);
        return a.sessions() == 1 && b.sessions() == 1;
      },
      20s - (steady::now() - restarted), 100ms);
  EXPECT_TRUE(both) << "sessions shown: A " << a.sessions().value_or(-1) << ", B "
                    << b.sessions().value_or(-1);
  EXPECT_FALSE(asked) << "a confirmation dialog showed for a saved pairing";
  must(carry(a, b, freshText("after restart"), 5s));
  must(carry(b, a, freshText("back after restart"), 5s));
}

// Text and images cross between a Wayland desktop (sway, its clipboard reached through
// data-control, no X server for the app) and an X11 one; a password manager's copy stays.
TEST_F(bedTest, waylandAndX11ComputersSyncButKeepSecrets) {
  auto desk = waylandDesk::start();
  if (!desk) GTEST_SKIP() << "sway cannot start: " << desk.err().text;
  computer& x = started("x");
  computer& w = *must(bed_->add("w", "1234"));
  w.useWayland(std::move(*desk));
  must(w.start());
  waylandDesk& wd = *w.wayland();
  // X11 dials: typing the address needs its keyboard; the Wayland side only reads and presses.
  must(pair(x, w));

  std::string text = freshText("从 Wayland 复制");
  must(wd.copy(text));
  EXPECT_TRUE(waitFor([&] { return x.desk().paste() == text; }, 5s, 10ms))
      << "X11 pastes " << x.desk().paste().value_or("(nothing)");

  std::string image = png(*bed_, "from-w.png", "gradient:#2e8b57-#ffd700");
  must(wd.copy(image, {"--type", "image/png"}));
  auto got = arrivedPNG(x);
  EXPECT_TRUE(got) << "X11's clipboard offers " << ::testing::PrintToString(x.desk().types());
  if (got) EXPECT_TRUE(samePixels(*bed_, image, *got));

  std::string back = freshText("从 X11 复制");
  must(x.desk().copy(back));
  EXPECT_TRUE(waitFor([&] { return wd.paste() == back; }, 5s, 10ms))
      << "Wayland pastes " << wd.paste().value_or("(nothing)");

  must(wd.copy("secret", {"--type", "x-kde-passwordManagerHint"}));
  std::this_thread::sleep_for(settleTime);
  EXPECT_EQ(x.desk().paste(), back) << "X11's clipboard offers "
                                    << ::testing::PrintToString(x.desk().types());
  // The session still carries what follows: the secret was held back, not lost with the link.
  std::string after = freshText("密码之后");
  must(wd.copy(after));
  EXPECT_TRUE(waitFor([&] { return x.desk().paste() == after; }, 5s, 10ms));
}

// GNOME on Wayland has no data-control: Ferrow syncs through XWayland, whose CLIPBOARD mutter keeps
// in step with the Wayland clipboard, while a GTK Wayland program has the focus.
TEST_F(bedTest, gnomeWaylandSyncsThroughXWaylandInTheBackground) {
  computer& x = started("x");
  computer& g = *must(bed_->add("g", "1234"));
  auto desk = gnomeDesk::start(g);
  if (!desk) GTEST_SKIP() << "GNOME cannot start: " << desk.err().text;
  gnomeDesk& gd = **desk;
  must(g.start());
  must(pair(x, g));
  // Ferrow's windows had the focus; from here on it works in the background.
  must(gd.openApp());

  std::string text = freshText("从 GNOME 复制");
  must(gd.copy(text, {"text/plain;charset=utf-8", "text/plain"}));
  EXPECT_TRUE(waitFor([&] { return x.desk().paste() == text; }, 5s, 10ms))
      << "X11 pastes " << x.desk().paste().value_or("(nothing)");

  std::string image = png(*bed_, "from-g.png", "gradient:#4a86cf-#f6d32d");
  must(gd.copy(image, {"image/png"}));
  auto got = arrivedPNG(x);
  EXPECT_TRUE(got) << "X11's clipboard offers " << ::testing::PrintToString(x.desk().types());
  if (got) EXPECT_TRUE(samePixels(*bed_, image, *got));

  std::string back = freshText("从 X11 复制");
  must(x.desk().copy(back));
  EXPECT_TRUE(waitFor([&] { return gd.paste("text/plain;charset=utf-8") == back; }, 5s, 50ms))
      << "the GTK program pastes " << gd.paste("text/plain;charset=utf-8").value_or("(nothing)");

  std::string backImage = png(*bed_, "from-x.png", "gradient:#c01c28-#33d17a");
  must(x.desk().copy(backImage, "image/png"));
  std::optional<std::string> pasted;
  EXPECT_TRUE(waitFor(
      [&] {
        pasted = gd.paste("image/png");
        return pasted && pasted->starts_with("\x89PNG");
      },
      5s, 50ms))
      << "the GTK program pastes no PNG";
  if (pasted && pasted->starts_with("\x89PNG")) EXPECT_TRUE(samePixels(*bed_, backImage, *pasted));

  // mutter's bridge lists the hint's type to X11 clients but hands over none of its bytes; a hint
  // that says nothing still marks the copy as a secret, which stays.
  must(gd.copy("secret", {"text/plain;charset=utf-8", "x-kde-passwordManagerHint"}));
  std::this_thread::sleep_for(settleTime);
  EXPECT_TRUE(x.desk().paste("image/png") == backImage)
      << "X11's clipboard offers " << ::testing::PrintToString(x.desk().types());
  std::string after = freshText("密码之后");
  must(gd.copy(after, {"text/plain;charset=utf-8"}));
  EXPECT_TRUE(waitFor([&] { return x.desk().paste() == after; }, 5s, 10ms));
}

}  // namespace
}  // namespace ferrow::bed
