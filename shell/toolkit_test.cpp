/*
 * Checks the dialog and pane builders by constructing real Qt widgets and reading back their
 * geometry, fonts, colours, accessibility and signals. The tests that concern a dialog arm a
 * callback with onModal first and then call modal() or choose(), which block until the callback
 * presses a button or rejects the dialog. What the callback sees is copied into locals and, for
 * the most part, compared after the call returns. Application-wide settings such as font, palette,
 * window icon and language are shared by the tests, so a test that changes one puts it back before
 * it ends.
 */
#include "shell/toolkit.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/locale.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

// GoogleTest constructs a new fixture for each test, so every test starts with an empty window and
// cannot see widgets built by another.
class toolkitTest : public ::testing::Test {
 protected:
  void SetUp() override { window.resize(588, 326); }
  // Members are initialised in declaration order. With window declared above this line, a QWidget
  // would be constructed before the QApplication exists, and Qt aborts on that.
  QApplication& app = testApp();  // before any widget
  QWidget window;
};

// The pane's handler is empty, which is enough here because no button is pressed.
TEST_F(toolkitTest, PaneBuildersUseTopLeftCoordinatesAsGiven) {
  pane p{&window, {}};
  EXPECT_EQ(label(p, false, "status", {22, 0, 544, 22}, 13)->geometry(), QRect(22, 0, 544, 22));
  EXPECT_EQ(label(p, true, "headline", {22, 20, 544, 26}, 17)->geometry(), QRect(22, 20, 544, 26));
  EXPECT_EQ(button(p, 16, "发送文件…", {22, 228, 266, buttonHeight})->geometry(), QRect(22, 228, 266, 36));
  EXPECT_EQ(box(p, {18, 96, 552, 118}, 9, 0.055)->geometry(), QRect(18, 96, 552, 118));
  pane inner = child(p, {18, 96, 552, 118});
  EXPECT_EQ(inner.view->geometry(), QRect(18, 96, 552, 118));
  // The rule is placed relative to inner, not to the window: its geometry stays at 22, 87 although
  // inner itself sits at 18, 96.
  EXPECT_EQ(rule(inner, {22, 87, 544, 1})->geometry(), QRect(22, 87, 544, 1));
  EXPECT_EQ(inner.view->parentWidget(), &window);
}

// Places are plain arithmetic, so this test needs neither the fixture nor a QApplication.
TEST(placesTest, PlacesFollowTheOneBefore) {
  // A footer row: each button starts a gap after the one before ends.
  auto footer = row(24, 455, {174, 106, 152, 126}, 10);
  // Each x is the one before plus its width and the gap: 24 + 174 + 10 = 208, 208 + 106 + 10 =
  // 324, 324 + 152 + 10 = 486.
  EXPECT_EQ(footer,
            (std::array<rect, 4>{rect{24, 455, 174, buttonHeight}, rect{208, 455, 106, buttonHeight},
                                 rect{324, 455, 152, buttonHeight}, rect{486, 455, 126, buttonHeight}}));
  // With a single width the gap has no effect, and the explicit height replaces the default
  // buttonHeight.
  EXPECT_EQ(row(0, 0, {49}, 3, 49)[0], (rect{0, 0, 49, 49}));

  // The title's right edge is 566 and its bottom 46. So below(8, 23) starts at 54, after(6, 100)
  // at 572, and reaching(500) is 500 - 22 = 478 wide. inset takes its margins off both sides: 544
  // - 14 = 530 and 26 - 10 = 16. nth(2) moves down two heights to 72, or with a gap of 4 two steps
  // of 30 to 80.
  const rect title{22, 20, 544, 26};
  struct {
    const char* name;
    rect got;
    rect want;
  } cases[] = {
      {"below", title.below(8, 23), {22, 54, 544, 23}}, {"after", title.after(6, 100), {572, 20, 100, 26}},
      {"inset", title.inset(7, 5), {29, 25, 530, 16}},  {"reaching", title.reaching(500), {22, 20, 478, 26}},
      {"nth", title.nth(2), {22, 72, 544, 26}},         {"nth with gap", title.nth(2, 4), {22, 80, 544, 26}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Walking down a panel: each top a gap below the lower edge of the one before.
  column down(2);
  // From 2, the first control has its top at 2 + 6 = 8 and ends at 34. The second starts at 34 + 7
  // = 41 and ends at 63, and the third, with no gap, starts right there at 63.
  std::vector<int> tops;
  for (auto [gap, height] : {std::pair{6, 26}, {7, 22}, {0, 30}}) tops.push_back(down.next(gap, height));
  EXPECT_EQ(tops, (std::vector<int>{8, 41, 63}));
}

TEST_F(toolkitTest, DeviceRowKeepsItsPartsInsideItsPlace) {
  // The same row at the list's left edge and 10 to the right: every part moves by as much.
  QWidget left, shifted;
  deviceRow({&left, {}}, "Mac", "10.0.0.2", "配对", 5, {0, 64, 438, 64});
  deviceRow({&shifted, {}}, "Mac", "10.0.0.2", "配对", 5, {10, 64, 438, 64});
  // Direct children come back in the parent's child order, so the two lists can be compared entry
  // by entry as long as deviceRow creates its parts in the same order each time.
  auto places = [](QWidget& w) {
    std::vector<QRect> out;
    for (auto* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) out.push_back(c->geometry());
    return out;
  };
  std::vector<QRect> want = places(left);
  // The row sits at y 64, not 0, so it has a separator and six parts. Without this count, two
  // empty lists would compare equal below and the test would prove nothing.
  ASSERT_EQ(want.size(), 6u) << "separator, box, image, title, detail, button";
  for (auto& r : want) r.translate(10, 0);
  EXPECT_EQ(places(shifted), want);
}

// No dialog is run, so these are the places exactly as given. The field (168 to 194) and the
// pop-up (from 182) overlap here: the builders put a control where they are told and do not look
// at its neighbours.
TEST_F(toolkitTest, PanelBuildersUseTopLeftCoordinates) {
  // The preferences panel: 218 high, controls listed top to bottom.
  auto area = panel(218);
  EXPECT_EQ(area->size(), QSize(460, 218));
  EXPECT_EQ(checkbox(area.get(), "双路传输", true, 8)->geometry(), QRect(0, 8, 460, 26));
  EXPECT_EQ(caption(area.get(), "不发送这些应用的复制内容", 138)->geometry(), QRect(0, 138, 460, 22));
  EXPECT_EQ(field(area.get(), "com.apple.TextEdit", 168)->geometry(), QRect(0, 168, 460, 26));
  EXPECT_EQ(popup(area.get(), {"a"}, 0, 182)->geometry(), QRect(0, 182, 460, 30));
  auto* l = new QLabel(area.get());
  EXPECT_EQ(place(area.get(), l, {150, 170, 310, 24})->geometry(), QRect(150, 170, 310, 24));
}

TEST_F(toolkitTest, PanelsGrowWithTheirTexts) {
  const std::string longTitle =
      "Doppelte Datenströme (experimentell, auf beiden LAN-/IP-Geräten einschalten), "
      "und noch ein Satz, der nicht auf eine Zeile passt";
  struct {
    const char* name;
    std::string title;
    bool grows;
  } cases[] = {
      {"fits", "双路传输", false},
      {"wraps", longTitle, true},
      {"two lines", "Next copy local\nShortcuts are unavailable on this desktop.", true},
  };
  for (const auto& c : cases) {
    auto area = panel(120);
    QCheckBox* box = checkbox(area.get(), c.title, false, 8);
    QLabel* note = caption(area.get(), "不发送这些应用的复制内容", 48);
    QLineEdit* entry = field(area.get(), "", 84);
    auto* side = new QLabel("·");
    place(area.get(), side, {300, 48, 100, 22});  // shares the caption's row
    // The places are recorded before modal() runs, because the growth is measured as the
    // difference between these and the geometry after the dialog.
    QRect drawnBox = box->geometry(), drawnNote = note->geometry(), drawnEntry = entry->geometry(),
          drawnSide = side->geometry();
    std::vector<std::string> faults;
    auto answer = onModal([&](QDialog* d) {
      faults = clippedTexts(d);
      d->reject();
    });
    modal(area.get(), "设置", "", {"保存"});
    // faults starts out empty, so if the dialog had never opened the comparison below would pass
    // without any text having been looked at.
    ASSERT_TRUE(answer.fired());
    EXPECT_EQ(faults, std::vector<std::string>{}) << c.name;
    // The check box is drawn 26 high. If it ends up 42 high, grown is 16: the caption must move
    // from 48 to 64, the field from 84 to 100, and the panel from 120 to 136. In the case that
    // fits, grown is 0 and the same expectations show that nothing moved.
    int grown = box->height() - drawnBox.height();
    EXPECT_EQ(grown > 0, c.grows) << c.name;
    EXPECT_EQ(box->width(), panelWidth) << c.name << ": it wraps instead of widening the panel";
    // heightForWidth gives the height the wrapped title needs at the box's final width, so a
    // smaller box would cut off its last line.
    EXPECT_GE(box->height(), box->heightForWidth(box->width())) << c.name;
    // What lies below moves down by as much, and keeps its distances; the panel grows with it.
    EXPECT_EQ(box->pos(), drawnBox.topLeft()) << c.name;
    EXPECT_EQ(note->geometry(), drawnNote.translated(0, grown)) << c.name;
    EXPECT_EQ(side->geometry(), drawnSide.translated(0, grown)) << c.name;
    EXPECT_EQ(entry->geometry(), drawnEntry.translated(0, grown)) << c.name;
    EXPECT_EQ(area->size(), QSize(panelWidth, 120 + grown)) << c.name;
  }
}

// An alert is sized to its texts: no path or word broken, with or without an accessory.
TEST_F(toolkitTest, AlertsFitTheirTexts) {
  // There is no space in the path, only slashes and hyphens, so it has to stay whole on one line
  // for the clipping check to pass.
  const std::string path = "/home/benutzer/Downloads/Ferrow/Sehr-langer-Ordnername-der-nicht-umbricht";
  struct {
    const char* name;
    std::string title, message;
    int panelHeight;  // 0: no accessory
  } cases[] = {
      {"path", "Empfangsordner nicht beschreibbar", path + "\nder Datenträger ist schreibgeschützt", 0},
      {"path beside a panel", "Empfangseinstellungen", path, 60},
      {"long title", "Dateien von diesem Gerät künftig automatisch speichern, ohne jedes Mal zu fragen?",
       "studio", 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QWidget> area;
    // With a panelHeight of 0 area stays null, which modal() takes as an alert without an
    // accessory.
    if (c.panelHeight) {
      area = panel(c.panelHeight);
      checkbox(area.get(), "Benachrichtigen, wenn Dateien ankommen", true, 4);
    }
    // Starting with an entry makes the comparison below fail if the callback never runs, so no
    // separate check that the dialog appeared is needed.
    std::vector<std::string> faults{"not shown"};
    int width = 0;
    auto answer = onModal([&](QDialog* d) {
      faults = clippedTexts(d);
      width = d->width();
      d->reject();
    });
    modal(area.get(), c.title, c.message, {"OK", "Abbrechen"});
    EXPECT_EQ(faults, std::vector<std::string>{}) << c.name;
    EXPECT_LE(width, 760) << c.name;
  }
}

// The desktop theme's font (qt6ct sets one of its own) does not make buttons and fields larger
// than the message.
TEST_F(toolkitTest, AlertButtonsAndFieldsTakeTheMessagesSize) {
  QFont before = QApplication::font();
  QFont big = before;
  big.setPixelSize(19);
  // The font is set before the panel and the alert are built, so both are created under the larger
  // application font.
  QApplication::setFont(big);
  auto area = panel(40);
  QLineEdit* entry = field(area.get(), "1234", 4);
  // Both sizes start at -1 and would compare equal if neither were measured; the check that
  // message is above 0 rules that out.
  int message = -1, entrySize = -1;
  std::vector<int> buttons;
  auto answer = onModal([&](QDialog* d) {
    for (auto* l : d->findChildren<QLabel*>())
      if (l->text() == QStringLiteral("Die Nachricht")) message = QFontInfo(l->font()).pixelSize();
    // QFontInfo gives the size really used in pixels, while QFont::pixelSize() would be -1 for a
    // font set in points.
    entrySize = QFontInfo(entry->font()).pixelSize();
    for (auto* b : d->findChildren<QPushButton*>()) buttons.push_back(QFontInfo(b->font()).pixelSize());
    d->reject();
  });
  modal(area.get(), "Titel", "Die Nachricht", {"OK", "Abbrechen"});
  // The font is restored ahead of the assertion because a failing ASSERT returns at once and would
  // leave the 19 px font in place for the tests that follow.
  QApplication::setFont(before);
  ASSERT_TRUE(answer.fired());
  EXPECT_GT(message, 0);
  EXPECT_EQ(entrySize, message);
  // The expected vector has two entries, so this checks the number of buttons as well as the size
  // of each.
  EXPECT_EQ(buttons, std::vector<int>(2, message));
}

TEST_F(toolkitTest, AWrappedCheckBoxStillToggles) {
  auto area = panel(60);
  // Two words of 200 letters are far wider than the 460 px panel, so the title must take more than
  // one line.
  QCheckBox* box = checkbox(area.get(), std::string(200, 'x') + " " + std::string(200, 'y'), false, 24);
  auto answer = onModal([&](QDialog* d) {
    // A click on the second line of the title ticks it, as on the first.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() - 3));
    d->reject();
  });
  modal(area.get(), "t", "", {"OK"});
  ASSERT_TRUE(answer.fired());
  EXPECT_TRUE(box->isChecked());
  // Wrapping must not show in text(): the title reads back with its single space and no inserted
  // line breaks.
  EXPECT_EQ(box->text().toStdString(), std::string(200, 'x') + " " + std::string(200, 'y'));
}

// A selected index that is no entry, such as 5 of 2 or -1, leaves the first entry current. The
// last case shows that an ampersand and angle brackets are kept as typed.
TEST_F(toolkitTest, PopupNumbersEntriesFromOne) {
  auto area = panel(36);
  struct {
    std::vector<std::string> items;
    int selected;
    std::vector<QString> shown;
    int current;
  } cases[] = {
      {{"a", "b"}, 0, {"1  ·  a", "2  ·  b"}, 0},
      {{"跟随系统", "English", "日本語"}, 2, {"1  ·  跟随系统", "2  ·  English", "3  ·  日本語"}, 2},
      {{"a", "b"}, 5, {"1  ·  a", "2  ·  b"}, 0},
      {{"100% & <b>"}, -1, {"1  ·  100% & <b>"}, 0},
  };
  for (const auto& c : cases) {
    QComboBox* list = popup(area.get(), c.items, c.selected, 4);
    std::vector<QString> shown;
    for (int i = 0; i < list->count(); ++i) shown.push_back(list->itemText(i));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(list->currentIndex(), c.current);
  }
}

TEST_F(toolkitTest, ButtonsReportTheirTagToThePaneHandler) {
  std::vector<std::pair<QAbstractButton*, int>> presses;
  pane p{&window, [&](QAbstractButton* b, int t) { presses.emplace_back(b, t); }};
  QPushButton* pause = button(p, 1, "暂停同步", {24, 455, 174, buttonHeight});
  // child() passes on the window pane's handler, so a press in the nested page lands in the same
  // list as one on the window.
  pane page = child(p, {24, 100, 588, 326});
  QPushButton* row = deviceRow(page, "Mac", "10.0.0.2", "配对", 39, {0, 0, 438, 64});
  window.show();
  QTest::mouseClick(pause, Qt::LeftButton);
  QTest::mouseClick(row, Qt::LeftButton);
  // This has to be an ASSERT, since the lines below index into presses.
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0], std::make_pair(static_cast<QAbstractButton*>(pause), 1));
  EXPECT_EQ(presses[1], std::make_pair(static_cast<QAbstractButton*>(row), 39));
  EXPECT_EQ(tag(row), 39);
}

// QLabel derives from QFrame, so the search also finds the labels; the HLine shape tells the
// separators from them.
std::vector<QRect> separators(QWidget* w) {
  std::vector<QRect> out;
  for (auto* f : w->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
    if (f->frameShape() == QFrame::HLine) out.push_back(f->geometry());
  return out;
}

TEST_F(toolkitTest, DeviceRowLayout) {
  pane p{&window, {}};
  const std::string title = "Li's <Mac> & Co";
  QPushButton* first = deviceRow(p, title, "10.0.0.2   ·   lan", "配对", 5, {0, 0, 438, 64});
  // The button ends at the row's right edge, 438 - 132 = 306, and is centred in its height, (64 -
  // 36) / 2 = 14.
  EXPECT_EQ(first->geometry(), QRect(306, 14, 132, 36));
  EXPECT_EQ(first->accessibleName(), QString::fromStdString("配对 " + title));
  EXPECT_TRUE(separators(&window).empty()) << "no separator above the first row";

  deviceRow(p, "Second", "—", "设置", 6, {0, 64, 438, 64});
  EXPECT_EQ(separators(&window), std::vector<QRect>{QRect(46, 64, 389, 1)});
  // Titles are recognised by their bold font, as the detail lines are plain. They run from 46 to
  // 300, which leaves 6 before the button at 306, and the second row's title sits 64 lower, at 11
  // + 64 = 75.
  std::vector<QRect> titles;
  for (auto* l : window.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (l->font().bold()) titles.push_back(l->geometry());
    // The tooltip carries the full text even where the label shows a shortened one, so it
    // identifies the title reliably.
    if (l->toolTip() == QString::fromStdString(title)) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
  }
  EXPECT_EQ(titles, (std::vector<QRect>{QRect(46, 11, 254, 21), QRect(46, 75, 254, 21)}));
}

// The roles follow the theme's palette, so a dark theme's texts stay readable.
TEST_F(toolkitTest, ColorRolesFollowThePalette) {
  // The palette belongs to the whole application. Only EXPECT is used in this test, so a mismatch
  // still reaches the line that restores it.
  const QPalette before = QApplication::palette();
  QPalette theme = before;
  theme.setColor(QPalette::WindowText, QColor(10, 20, 30));
  theme.setColor(QPalette::PlaceholderText, QColor(40, 50, 60));
  theme.setColor(QPalette::Highlight, QColor(70, 80, 90));
  QApplication::setPalette(theme);
  // Each palette role gets a different colour, so a role mapped to the wrong palette entry shows
  // up as a mismatch; none must be transparent whatever the palette holds.
  const std::pair<colorRole, QColor> cases[] = {
      {colorRole::none, QColor(Qt::transparent)},
      {colorRole::text, QColor(10, 20, 30)},
      {colorRole::secondaryText, QColor(40, 50, 60)},
      {colorRole::accent, QColor(70, 80, 90)},
  };
  for (const auto& [role, want] : cases) EXPECT_EQ(roleColor(role), want) << static_cast<int>(role);
  QApplication::setPalette(before);
}

TEST_F(toolkitTest, LabelStyles) {
  pane p{&window, {}};
  QLabel* plain = label(p, false, "detail", {0, 0, 200, 22}, 12);
  QLabel* bold = label(p, true, "title", {0, 30, 200, 22}, 14);
  // The role is checked instead of a colour: a label that draws with a palette role follows a
  // later change of the palette by itself.
  EXPECT_EQ(plain->foregroundRole(), QPalette::PlaceholderText);
  EXPECT_EQ(bold->foregroundRole(), QPalette::WindowText);
  EXPECT_FALSE(plain->font().bold());
  EXPECT_TRUE(bold->font().bold());
  EXPECT_EQ(plain->font().pixelSize(), 12);
  EXPECT_EQ(bold->font().pixelSize(), 14);

  // Twenty repeats are much wider than the 200 px label, which forces line() to cut the text.
  // U+2026 below is the single ellipsis character.
  const QString longText = QString::fromUtf8("正在连接同组设备 ").repeated(20);
  line(bold, longText.toStdString());
  EXPECT_EQ(bold->toolTip(), longText);
  EXPECT_TRUE(bold->text().endsWith(QChar(0x2026))) << bold->text().toStdString();
  EXPECT_LE(QFontMetrics(bold->font()).horizontalAdvance(bold->text()), 200);
  // A second call on the same label must replace the shortened text entirely, with no ellipsis
  // left over.
  line(bold, "short");
  EXPECT_EQ(bold->text(), "short");
}

// grab() renders the widget as it would be painted, so the sampled pixel includes whatever the
// style draws and not just a stored colour value.
QColor centre(QWidget* w) {
  return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2);
}

TEST_F(toolkitTest, PrimaryButtonAndBoxFills) {
  pane p{&window, {}};
  QPushButton* b = primary(button(p, 9, "添加设备…", {0, 0, 188, buttonHeight}));
  b->setText("");  // sample the fill, not the text
  window.show();
  EXPECT_EQ(centre(b), QColor(0, 111, 106));
  // Qt may apply a widget's style only when it is polished, so this comes before the font is read.
  b->ensurePolished();
  EXPECT_TRUE(b->font().bold());
  EXPECT_EQ(b->font().pixelSize(), 13);

  QPushButton* plainButton = button(p, 10, "", {0, 50, 188, buttonHeight});
  QColor fill = centre(plainButton);
  EXPECT_NE(fill, QColor(0, 111, 106));
  buttonFill(plainButton, rgb(200, 10, 20));
  EXPECT_EQ(centre(plainButton), QColor(200, 10, 20));

  // At alpha 1 the fill covers what is behind it, so the pixel must match exactly. The point 100,
  // 18 is the middle of the 200 × 36 box, while 0, 0 lies outside the corner's 9 px arc.
  fillBox* frame = box(p, {0, 100, 200, 36}, 9, 1);
  QImage image = frame->grab().toImage();
  EXPECT_EQ(image.pixelColor(100, 18), QColor(28, 182, 154));
  EXPECT_NE(image.pixelColor(0, 0), QColor(28, 182, 154)) << "the corner is rounded off";
  styleBox(frame, 9, 0);
  // The expected colour is read from the widget's own palette, so the check holds under any theme.
  EXPECT_EQ(frame->fill(), frame->palette().color(QPalette::Base));
}

TEST_F(toolkitTest, DecorativeImagesAreHiddenFromAccessibility) {
  pane p{&window, {}};
  deviceRow(p, "Mac", "10.0.0.2", "配对", 5, {0, 0, 438, 64});
  // These two are listed by hand; the loop adds only labels that hold a pixmap and are not in the
  // list yet. The expected 3 is therefore these two plus the icon inside the device row.
  std::vector<QLabel*> images{icon(p, "desktopcomputer", {}, {0, 100, 32, 32}, 20),
                              appIcon(p, {40, 100, 32, 32})};
  for (auto* l : window.findChildren<QLabel*>())
    if (!l->pixmap().isNull() && std::find(images.begin(), images.end(), l) == images.end())
      images.push_back(l);
  ASSERT_EQ(images.size(), 3u) << "the row's computer icon among them";
  auto hidden = [](QLabel* image) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(image);
    return a && a->state().invisible && a->role() == QAccessible::NoRole &&
           a->text(QAccessible::Name).isEmpty();
  };
  for (auto* image : images) EXPECT_TRUE(hidden(image));
  int alertImages = 0;
  auto alertIcon = onModal([&](QDialog* d) {
    for (auto* l : d->findChildren<QLabel*>())
      if (!l->pixmap().isNull()) {
        ++alertImages;
        EXPECT_TRUE(hidden(l)) << "the alert's app icon";
      }
    d->reject();
  });
  // Without a window icon the alert would have no pixmap to find, and the loop in the callback
  // would check nothing. Only its being non-null matters, so the pixmap is left unpainted.
  testApp().setWindowIcon(QIcon(QPixmap(16, 16)));
  modal(nullptr, "t", "m", {"OK"});
  testApp().setWindowIcon(QIcon());
  EXPECT_EQ(alertImages, 1);
  // Texts stay what they are.
  QLabel* text = label(p, true, "标题", {0, 200, 100, 20}, 14);
  // Qt reports a widget that is not shown as invisible to assistive technology, so the window must
  // be shown before the text's state is read.
  window.show();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(text)->role(), QAccessible::StaticText);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(text)->state().invisible);
}

TEST_F(toolkitTest, ADeviceRowShowsAComputerWithoutAnIconTheme) {
  pane p{&window, {}};
  deviceRow(p, "Mac", "10.0.0.2", "配对", 5, {0, 0, 438, 64});
  // The icon is found by its place in the row: 4 from the left and centred in the height, (64 -
  // 32) / 2 = 16.
  QLabel* image = nullptr;
  for (auto* l : window.findChildren<QLabel*>())
    if (l->geometry() == QRect(4, 16, 32, 32)) image = l;
  ASSERT_TRUE(image);
  ASSERT_FALSE(image->pixmap().isNull());
  // Drawn in the row's colour.
  QImage drawn = image->pixmap().toImage();
  int inked = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      QColor c = drawn.pixelColor(x, y);
      // Smoothed edges are partly transparent and their colour is less exact after rounding, so
      // only pixels at least about half opaque are compared, with a tolerance of 3 per component.
      if (c.alpha() < 128) continue;
      ++inked;
      EXPECT_NEAR(c.red(), 12, 3);
      EXPECT_NEAR(c.green(), 154, 3);
      EXPECT_NEAR(c.blue(), 141, 3);
    }
  // The colour checks run only on inked pixels, so a blank image would pass them all; this makes
  // sure something was drawn.
  EXPECT_GT(inked, 20);
}

TEST_F(toolkitTest, UnknownSymbolShowsNothing) {
  pane p{&window, {}};
  EXPECT_TRUE(symbol("no.such.symbol.anywhere").isNull());
  QLabel* image = icon(p, "no.such.symbol.anywhere", rgb(12, 154, 141), {4, 0, 32, 32}, 20);
  EXPECT_TRUE(image->pixmap().isNull());
  EXPECT_EQ(image->geometry(), QRect(4, 0, 32, 32));
}

TEST_F(toolkitTest, ModalReturnsThePressedButton) {
  // The second title is the beginning of the third, so the loop also shows that pressButton tells
  // them apart by the whole title.
  const std::vector<std::string> buttons = {"保存", "取消", "取消传输"};
  for (int want = 0; want < 3; ++want) {
    auto area = panel(60);
    QCheckBox* box = checkbox(area.get(), "启用内存历史", false, 14);
    auto answer = onModal([&](QDialog* d) {
      d->findChild<QCheckBox*>()->setChecked(true);
      ASSERT_TRUE(pressButton(d, buttons[want]));
    });
    EXPECT_EQ(modal(area.get(), "设置", "message", buttons), want);
    EXPECT_TRUE(answer.fired());
    // The panel outlives the dialog, so its controls can be read afterwards.
    EXPECT_EQ(area->parentWidget(), nullptr);
    EXPECT_TRUE(box->isChecked());
  }

  auto byName =
      onModal([](QDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>("button1"), Qt::LeftButton); });
  EXPECT_EQ(modal(nullptr, "t", "", {"A & B", "Cancel"}), 1);

  auto escape = onModal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_EQ(modal(nullptr, "t", "m", {"OK"}), -1);
  EXPECT_TRUE(escape.fired());

  // Qt treats an ampersand in a button's text as a shortcut marker; the button must still be found
  // under the title the caller gave.
  auto ampersand = onModal([](QDialog* d) { ASSERT_TRUE(pressButton(d, "A & B")); });
  EXPECT_EQ(modal(nullptr, "t", "m", {"Cancel", "A & B"}), 1);
}

// Both callbacks are armed before either dialog opens. Each dialog uses up one, so the second
// callback must stay waiting while the first dialog runs.
TEST_F(toolkitTest, AnswersTakeDialogsInTheOrderTheyShow) {
  std::vector<std::string> seen;
  auto first = onModal([&](QDialog* d) {
    seen.push_back(d->windowTitle().toStdString());
    ASSERT_TRUE(pressButton(d, "保存"));
  });
  auto second = onModal([&](QDialog* d) {
    seen.push_back(d->windowTitle().toStdString());
    ASSERT_TRUE(pressButton(d, "阻止设备"));
  });
  EXPECT_EQ(modal(nullptr, "Mac", "", {"保存", "取消"}), 0);
  EXPECT_EQ(modal(nullptr, "阻止此设备并断开连接？", "Mac", {"取消", "阻止设备"}), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"Mac", "阻止此设备并断开连接？"}));
}

TEST_F(toolkitTest, AccessoryControlEndsTheModal) {
  auto area = panel(64);
  int pressedTag = -1;
  // The handler gets the pressed button itself, and endModal finds the alert from it. The return
  // value says only that the accessory ended the dialog, so the tag has to be kept in pressedTag
  // to know which row it was.
  pane rows{area.get(), [&](QAbstractButton* b, int t) {
              pressedTag = t;
              endModal(b);
            }};
  deviceRow(rows, "Mac", "10.0.0.2", "配对", 3, {0, 0, 438, 64});
  auto answer = onModal([](QDialog* d) { ASSERT_TRUE(pressButton(d, "配对")); });
  EXPECT_EQ(modal(area.get(), "设备与传输", "", {"取消"}), endedByAccessory);
  EXPECT_EQ(pressedTag, 3);
}

TEST_F(toolkitTest, Choose) {
  // In this language the dismiss button reads "Cancel", which is the title the last case presses,
  // while the confirm title is used just as the caller passes it. That case also picks entry 1
  // first, to show that a choice made before cancelling is dropped.
  setLanguage(2);
  struct {
    int pick;           // entry chosen in the pop-up
    const char* press;  // button pressed
    int want;
  } cases[] = {
      {0, "恢复", 0},
      {2, "恢复", 2},
      {1, "Cancel", -1},
  };
  for (const auto& c : cases) {
    auto answer = onModal([&](QDialog* d) {
      d->findChild<QComboBox*>()->setCurrentIndex(c.pick);
      ASSERT_TRUE(pressButton(d, c.press));
    });
    EXPECT_EQ(choose("剪贴板历史", "Mac", "恢复", {"a", "b", "c"}), c.want) << c.pick << " " << c.press;
    EXPECT_TRUE(answer.fired());
  }
  setLanguage(0);

  // Armed for a dialog that must not appear: if one did, rejecting it would let choose() return,
  // and the test would fail on fired() instead of hanging.
  auto unexpected = onModal([](QDialog* d) { d->reject(); });
  EXPECT_EQ(choose("剪贴板历史", "Mac", "恢复", {}), -1);
  EXPECT_FALSE(unexpected.fired()) << "an empty list shows nothing";
}

}  // namespace
}  // namespace ferrow
