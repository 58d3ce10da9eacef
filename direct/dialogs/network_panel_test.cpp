// The network panel and the nearby list driven as a user would, under Qt's offscreen platform,
// on direct networking with made-up interfaces.
#include "direct/dialogs/network_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "core/locale.h"
#include "direct/dialogs/dialogs_testkit.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// The dialogs' instance, and computers heard by their beacons.
struct panelInstance : dialogInstance {
  // Feeds discover() a beacon text directly, without a network. Different values of who give
  // different tokens, hence distinct computers.
  void hear(const std::string& ip, const std::string& who) {
    t.d->discover(ip, std::string(beaconMagic) + digest(who));
  }
};

// Collects titles in button order by asking for button0, button1 and so on, up to the first
// missing name. Row buttons are not included as long as they don't carry such names.
std::vector<std::string> buttonTitles(QDialog* d) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    auto* b = d->findChild<QPushButton*>(QStringLiteral("button%1").arg(i));
    if (!b) return out;
    out.push_back(b->text().toStdString());
  }
}

// Finds the rows' buttons by their Chinese text, so it works only while language 0 is set.
std::vector<QPushButton*> pairButtons(QDialog* d) {
  std::vector<QPushButton*> out;
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("配对")) out.push_back(b);
  return out;
}

// The cases cover the branches of the label: an ordinary adapter, the "tunnel" key, a tool from
// the table, a tool already named by its adapter, and an adapter without a label.
TEST(networkPanel, pathRowsNameTheirClassUnlessTheAdapterDoes) {
  setLanguage(0);
  const std::pair<localPath, std::string> cases[] = {
      {{"192.168.1.7", "eth0", "", 24}, "局域网  ·  eth0"},
      {{"10.8.0.2", "tun0", "tunnel", 24}, "虚拟网卡  ·  tun0"},
      {{"10.147.17.5", "ztabc123", "zerotier", 24}, "ZeroTier  ·  ztabc123"},
      {{"10.0.0.2", "zerotier-one", "zerotier", 24}, "zerotier-one"},
      {{"172.17.0.1", "docker0", "", 16}, "docker0"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(pathTitle(path), title) << path.adapter;
}

// The first half ties each row to the tool at the same index, which the panel relies on when it
// opens the clicked row's address.
TEST(networkPanel, downloadsListEveryToolOrNoneWhenAnAddressIsNotHttps) {
  setLanguage(0);
  auto rows = downloadRows();
  ASSERT_EQ(rows.size(), networkTools().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const networkTool& t = networkTools()[i];
    EXPECT_EQ(rows[i].title, t.Name + (t.Windows ? "   ·   Windows" : ""));
    EXPECT_FALSE(rows[i].detail.empty());
    EXPECT_EQ(t.URL.find("https://" + rows[i].detail), 0u) << t.URL;
  }
  std::vector<networkTool> tools = networkTools();
  // One changed entry has to empty the complete list, although the other tools keep their valid
  // addresses.
  tools[1].URL = "http://example.org/download";
  EXPECT_TRUE(downloadRows(tools).empty());
  // Three slashes leave the host empty, so this fails on the host check and not on the scheme.
  tools[1].URL = "https:///nohost";
  EXPECT_TRUE(downloadRows(tools).empty());
}

// The panel and its downloads list in every language: nothing cut off, the rows' buttons clear of
// the list's scroll bar, and the panel no wider than a screen shows comfortably.
TEST(networkPanel, textsFitInEveryLanguage) {
  panelInstance i;
  // An ordinary adapter, one of a known tool and a generic tunnel give path rows with different
  // kinds of title.
  i.t.ifaces = {{"eth0", true, true, {192, 168, 1, 7}, ipv4{255, 255, 255, 0}},
                {"tailscale0", true, true, {100, 101, 102, 103}, ipv4{255, 192, 0, 0}},
                {"wg0", true, true, {10, 8, 0, 2}, ipv4{255, 255, 255, 0}}};
  i.hear("192.168.1.30", "peer");
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    std::string code(languages[language].code);
    auto inspect = [&](QDialog* d, const char* what) {
      for (const auto& fault : clippedTexts(d)) ADD_FAILURE() << code << " " << what << ": " << fault;
      EXPECT_LE(d->width(), 800) << code << " " << what;
      // The rows' buttons live inside the scrolled content, so their positions are mapped to the
      // scroll area before being compared with its viewport.
      for (auto* list : d->findChildren<QScrollArea*>()) {
        if (!list->widget()) continue;
        QRect viewport = list->viewport()->geometry();
        for (auto* b : list->widget()->findChildren<QPushButton*>()) {
          QRect at(b->mapTo(list, QPoint(0, 0)), b->size());
          // The gap is demanded at the right edge even when no scroll bar is visible, so a longer
          // list cannot push the bar against the buttons.
          EXPECT_LE(at.right() + scrollBarGap, viewport.right())
              << code << " " << what << ": " << b->text().toStdString();
        }
      }
      // Each network's address stands on the line of its subnet.
      std::map<int, std::vector<int>> textTops;  // by row
      // In the panel, the first scroll area found is the networks list, as pathList() adds it
      // before the computers list.
      if (auto* paths = d->findChild<QScrollArea*>(); paths && paths->widget())
        for (auto* l : paths->widget()->findChildren<QLabel*>())
          if (!l->font().bold() && !l->text().isEmpty()) {
            // Comparing label positions would not do: the alignment decides where the text is
            // drawn inside its label, so the style is asked for the drawn rectangle.
            QRect drawn = l->style()->itemTextRect(l->fontMetrics(), l->contentsRect(), l->alignment(), true,
                                                   l->text());
            // Integer division gives the row: with rows 54 high, a label at y 33 belongs to row 0
            // and one at y 87 to row 1. The drawn top is relative to the label, hence the added y.
            textTops[l->y() / discoveryRowHeight].push_back(l->y() + drawn.top());
          }
      // One distinct top per row means that network and address start at the same height.
      for (const auto& [row, tops] : textTops)
        EXPECT_EQ(std::set<int>(tops.begin(), tops.end()).size(), 1u) << code << " network row " << row;
    };
    // The three handlers serve three dialogs in turn: the panel, the download list, and the panel
    // again, which returns because rejecting the list continues the loop. They are registered
    // first since networkPanel() blocks.
    auto panelShown = onModal([&](QDialog* d) {
      inspect(d, "panel");
      pressButton(d, tr("官方下载"));
    });
    auto downloads = onModal([&](QDialog* d) {
      inspect(d, "downloads");
      d->reject();
    });
    auto back = onModal([&](QDialog* d) { d->reject(); });
    networkPanel(i.ui, {});
    EXPECT_TRUE(panelShown.fired() && downloads.fired()) << code;
  }
  // The language is global, so it is put back for tests that compare Chinese texts.
  setLanguage(0);
}

// A computer is heard beforehand, so the missing rows come from the pause and not from an empty
// candidate list.
TEST(networkPanel, pausedShowsItsFourButtonsAndNoComputers) {
  panelInstance i;
  i.hear("192.168.1.30", "peer");
  i.t.paused = true;
  std::vector<std::string> buttons;
  // Starts at a value the dialog cannot produce here, so the 0 expected below must have been
  // written by the handler.
  std::size_t rows = 99;
  auto a = onModal([&](QDialog* d) {
    buttons = buttonTitles(d);
    rows = pairButtons(d).size();
    pressButton(d, "取消");
  });
  networkPanel(i.ui, {});
  ASSERT_TRUE(a.fired());
  EXPECT_EQ(buttons, (std::vector<std::string>{"刷新", "官方下载", "检查网络…", "取消"}));
  EXPECT_EQ(rows, 0u);
}

TEST(networkPanel, listsNearbyComputersExceptConnectedOnesAndPairsTheClickedOne) {
  panelInstance i;
  i.hear("192.168.1.30", "peer");
  i.hear("192.168.1.31", "connected");
  networkPanelHooks hooks;
  // Only the second computer's address counts as connected; the first must remain on offer.
  hooks.sessionAddresses = [] { return std::vector<std::string>{"192.168.1.31"}; };
  std::vector<std::string> buttons, names;
  auto a = onModal([&](QDialog* d) {
    buttons = buttonTitles(d);
    auto rows = pairButtons(d);
    // Names are read before the click, because the click ends the dialog and the panel's widgets
    // go with it.
    for (auto* b : rows) names.push_back(b->accessibleName().toStdString());
    if (!rows.empty()) QTest::mouseClick(rows[0], Qt::LeftButton);
  });
  networkPanel(i.ui, hooks);
  ASSERT_TRUE(a.fired());
  EXPECT_EQ(buttons, (std::vector<std::string>{"设备与传输", "官方下载", "内置 Tailscale", "找不到设备？",
                                               "刷新", "检查网络…", "取消"}));
  ASSERT_EQ(names.size(), 1u);
  // The dialled address proves that the click reached the pairing service with the record of its
  // own row.
  EXPECT_EQ(i.dialled(), (std::vector<std::string>{"192.168.1.30"}));
}

// The row still holds its shared record after the candidates are forgotten, so the click itself
// works; the refusal comes from pairCandidate(), and the panel turns it into the status message.
TEST(networkPanel, aComputerGoneBeforeItsClickIsToldSo) {
  panelInstance i;
  i.hear("192.168.1.30", "peer");
  auto a = onModal([&](QDialog* d) {
    auto rows = pairButtons(d);
    ASSERT_EQ(rows.size(), 1u);
    i.t.d->stop();  // forgets every candidate, as a pause does
    QTest::mouseClick(rows[0], Qt::LeftButton);
  });
  networkPanel(i.ui, {});
  ASSERT_TRUE(a.fired());
  EXPECT_EQ(i.t.status.statusLine(), "附近设备已变化，请重新选择。");
}

// The handler presses once and the hook counts once: after managing devices the panel returns and
// is not shown again.
TEST(networkPanel, devicesButtonOpensDeviceManagement) {
  panelInstance i;
  int opened = 0;
  networkPanelHooks hooks;
  hooks.manageDevices = [&] { ++opened; };
  auto a = onModal([](QDialog* d) { pressButton(d, "设备与传输"); });
  networkPanel(i.ui, hooks);
  EXPECT_TRUE(a.fired());
  EXPECT_EQ(opened, 1);
}

// Covers the three ways out: a clicked row gives its index, cancelling gives -1, and an empty list
// shows only a notice and gives -1 as well.
TEST(deviceBrowser, givesTheClickedRowOrMinusOne) {
  testApp();
  setLanguage(0);
  std::vector<deviceLine> rows;
  for (int n = 0; n < 8; ++n) rows.push_back({"row " + std::to_string(n), "detail", "选择…", {}});
  // A row's accessible name is its button text followed by its title, which tells apart eight
  // buttons with the same text.
  auto a = onModal([](QDialog* d) {
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->accessibleName() == QStringLiteral("选择… row 7")) QTest::mouseClick(b, Qt::LeftButton);
  });
  EXPECT_EQ(deviceBrowser("t", "m", rows), 7);
  auto cancel = onModal([](QDialog* d) { pressButton(d, "取消"); });
  EXPECT_EQ(deviceBrowser("t", "m", rows), -1);
  auto none = onModal([](QDialog* d) { pressButton(d, "知道了"); });
  EXPECT_EQ(deviceBrowser("t", "m", {}), -1);
  EXPECT_TRUE(none.fired());
}

// Each step advances the clock, may change the source, then checks the result together with the
// running totals of questions and rebuilds.
TEST(nearbyList, recomputedAtMostOncePerSecondAndRebuiltOnlyOnChange) {
  testApp();
  QScrollArea area;
  // The list reads time through the last callback, so the steps move this variable instead of
  // sleeping.
  auto now = std::chrono::steady_clock::now();
  std::vector<candidatePtr> current{
      std::make_shared<candidate>(candidate{"192.168.1.30", "ab1", "", "", {}})};
  int asked = 0;
  // The source returns the captured vector as it is at that moment, so a step changes the next
  // answer simply by changing current.
  nearbyList list(
      &area,
      [&] {
        ++asked;
        return current;
      },
      {}, [&] { return now; });
  struct step {
    const char* what;
    bool show;
    std::chrono::milliseconds later;
    std::function<void()> change;
    bool holds;
    // Totals since the start, not per step.
    int asked, builds;
  };
  // The source is emptied at 500 ms, yet the old answer holds; at 1100 ms it is asked again and
  // the widget goes. At 2100 ms, exactly one second later, it is asked once more but nothing is
  // rebuilt. Hiding asks nothing, and showing again asks at once without waiting out the second.
  const std::vector<step> steps = {
      {"first look", true, 0ms, [] {}, true, 1, 1},
      {"within the second", true, 500ms, [&] { current.clear(); }, true, 1, 1},
      {"a second later, gone", true, 600ms, [] {}, false, 2, 2},
      {"same empty list", true, 1000ms, [] {}, false, 3, 2},
      {"back", true, 1000ms,
       [&] {
         current = {std::make_shared<candidate>(candidate{"192.168.1.31", "cd2", "", "", {}})};
       },
       true, 4, 3},
      {"same records", true, 1000ms, [] {}, true, 5, 3},
      {"not wanted", false, 0ms, [] {}, false, 5, 3},
      {"wanted again at once", true, 0ms, [] {}, true, 6, 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The clock moves before the change and the refresh, so a step's delay counts from the step
    // before it.
    now += s.later;
    s.change();
    EXPECT_EQ(list.refresh(s.show), s.holds);
    EXPECT_EQ(asked, s.asked);
    EXPECT_EQ(list.builds(), s.builds);
    // The result of refresh() and the presence of the content widget have to agree: nothing to
    // show means no widget left behind.
    EXPECT_EQ(area.widget() != nullptr, s.holds);
  }
}

}  // namespace
}  // namespace ferrow
