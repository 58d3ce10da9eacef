// The clipboard route chosen at start from what the session offers, and what the app says of it.
#include <gtest/gtest.h>

#include "platform/qt/startup.h"

namespace ferrow {
namespace {

TEST(displayChoice, FollowsWhatTheCompositorOffers) {
  struct choiceCase {
    const char* what;
    // The rows fill displayProbe in declaration order: platform, x11, wayland, dataControl,
    // mutter. The last four are bools, so reordering those fields would still compile and quietly
    // change what a row means.
    displayProbe probe;
    displayKind want;
  };
  // The GNOME rows turn one flag at a time: {"", true, true, false, true} has X11 for the bridge
  // and gives xwayland; with dataControl true, or x11 false, the same session gives wayland.
  const std::vector<choiceCase> cases = {
      {"X11 alone", {"", true, false, false, false}, displayKind::x11},
      {"nothing", {"", false, false, false, false}, displayKind::none},
      {"sway with XWayland", {"", true, true, true, false}, displayKind::wayland},
      {"sway without XWayland", {"", false, true, true, false}, displayKind::wayland},
      {"GNOME with XWayland", {"", true, true, false, true}, displayKind::xwayland},
      {"GNOME without XWayland", {"", false, true, false, true}, displayKind::wayland},
      {"GNOME with data-control", {"", true, true, true, true}, displayKind::wayland},
      {"weston with XWayland", {"", true, true, false, false}, displayKind::wayland},
      {"GNOME, Qt told xcb", {"xcb", true, true, false, true}, displayKind::xwayland},
      {"sway, Qt told xcb", {"xcb", true, true, true, false}, displayKind::wayland},
      {"GNOME, Qt told wayland", {"wayland", true, true, false, true}, displayKind::wayland},
      {"xcb without X11", {"xcb", false, true, false, true}, displayKind::none},
      {"offscreen", {"offscreen", true, false, false, false}, displayKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDisplay(c.probe), c.want) << c.what;
}

TEST(displayChoice, TheRouteIsNamedAndItsLimitsSaid) {
  const displayProbe gnome{"", true, true, false, true}, gnomeNoX11{"", false, true, false, true},
      sway{"", false, true, true, false}, x11{"", true, false, false, false};
  struct routeCase {
    const char* what;
    displayKind kind;
    std::string mechanism;
    displayProbe probe;
    // name is compared whole, needsHas is a fragment to find in needs; an empty needsHas means
    // needs must be empty too.
    std::string name, needsHas;
    std::vector<std::string> notesHave;
  };
  // Kind and mechanism vary separately, because a session can be classed as Wayland or X11 and
  // still have no background mechanism. The rows with an empty mechanism expect no name and a
  // filled needs, while the Wayland kind carries its one note either way.
  const std::vector<routeCase> cases = {
      {"X11", displayKind::x11, "X11", x11, "X11", "", {}},
      {"sway", displayKind::wayland, "ext-data-control-v1", sway, "Wayland data-control", "", {"密码管理器"}},
      {"GNOME through XWayland",
       displayKind::xwayland,
       "X11",
       gnome,
       "GNOME 的 XWayland 桥接",
       "",
       {"经由 XWayland", "排除的应用和文件管理器识别只对 X11 窗口有效",
        "全局快捷键只在 X11 窗口有焦点时生效"}},
      {"GNOME without XWayland", displayKind::wayland, "", gnomeNoX11, "", "--no-x11", {"密码管理器"}},
      {"Wayland without data-control", displayKind::wayland, "", sway, "", "data-control", {"密码管理器"}},
      {"an X server the app cannot use", displayKind::x11, "", x11, "", "data-control", {}},
  };
  for (const auto& c : cases) {
    clipboardRoute r = describeRoute(c.kind, c.mechanism, c.probe);
    EXPECT_EQ(r.name, c.name) << c.what;
    if (c.needsHas.empty())
      EXPECT_EQ(r.needs, "") << c.what;
    else
      EXPECT_NE(r.needs.find(c.needsHas), std::string::npos) << c.what << ": " << r.needs;
    // Fatal on purpose: the loop below indexes notesHave by the size of r.notes, so a longer list
    // would read past its end. A mismatch ends the test, leaving later rows unchecked.
    ASSERT_EQ(r.notes.size(), c.notesHave.size()) << c.what;
    for (std::size_t i = 0; i < r.notes.size(); ++i)
      EXPECT_NE(r.notes[i].find(c.notesHave[i]), std::string::npos) << c.what << ": " << r.notes[i];
  }
}

}  // namespace
}  // namespace ferrow
