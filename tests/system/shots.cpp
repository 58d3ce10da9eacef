// Pictures of every screen of the main flows, for a person to review: two computers of the bed
// running the real Ferrow, driven as a user would through what a screen reader sees (buttons by
// their text in the language shown), each window shot once it shows. One folder per language and
// theme (light, and qt6ct's "darker" scheme, as a desktop without its own Qt theme sets one).
// Usage: ferrow_shots OUT [LANGUAGE…]   (the nine languages when none is named); run as root.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "core/locale.h"
#include "tests/system/bed.h"
#include "tests/system/filemanager.h"
#include "tests/system/tree.h"
#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run: a language and a theme on a fresh bed.
class tour {
 public:
  tour(testBed& bed, int language, bool dark, fs::path out)
      : bed_(bed), language_(language), dark_(dark), out_(std::move(out)) {}

  result<void> run() {
    fs::create_directories(out_);
    auto a = add("a", false);
    if (!a) return a.err();
    auto b = add("b", true);
    if (!b) return b.err();
    a_ = *a;
    b_ = *b;
    fs::path files = bed_.dir() / "files";
    put(files / "report.pdf", std::string(200'000, 'r'));
    put(files / "notes.md", "# notes\n");

    // The first start: the permission guide over the main window.
    if (auto r = a_->start(); !r) return r;
    if (auto r = b_->start(); !r) return r;
    if (auto g = otherWindow(*a_, 8s, "guide")) close(*a_, *g, {"稍后检查", "完成"});
    pages(*a_, "");
    // Dialogs of the window and the settings menu, nothing connected yet.
    if (auto w = mainWindow(*a_))
      if (auto l = findStarting(*a_, "push button", word("语言"), w->title)) {
        auto before = ids(*a_);
        a_->desk().click(l->centreX(), l->centreY());
        if (auto d = newWindowSince(*a_, before, 8s, "dialog-language")) close(*a_, *d, {"取消"});
      }
    dialog(*a_, "设备", "dialog-devices");
    page(*a_, "连接与同步");
    dialog(*a_, "配对码…", "dialog-code");
    page(*a_, "文件直传");
    dialog(*a_, "接收设置", "dialog-receiving");
    page(*a_, "概览");
    if (auto p = opened(*a_, "异地连接", "dialog-network-panel")) {
      if (auto d = newWindowAfter(*a_, *p, "官方下载", "dialog-downloads")) close(*a_, *d, {"取消"});
      if (auto t = newWindowAfter(*a_, *p, "内置 Tailscale", "alert-tailscale"))
        close(*a_, *t, {"完成", "取消"});
      close(*a_, *p, {"取消"});
    }
    menuItem(*a_, 1, "dialog-history");
    menuItem(*a_, 6, "dialog-preferences");
    menuItem(*a_, 7, "dialog-update");
    menu(*a_);
    // "Send with Ferrow" before any computer is connected.
    sendFiles(*a_, {files / "report.pdf"});
    if (auto w = otherWindow(*a_, 8s, "alert-no-connection")) close(*a_, *w, {"知道了"});

    // Pairing: A dials B, both compare the code.
    if (auto d = opened(*a_, "添加设备…", "dialog-add-device")) {
      typeInto(*a_, *d, b_->ip);
      std::set<std::string> beforeA = ids(*a_), beforeB = ids(*b_);
      (void)a_->press(word("配对"), d->title);
      auto onA = newWindowSince(*a_, beforeA, 20s, "pairing-confirm-a");
      auto onB = newWindowSince(*b_, beforeB, 20s, "pairing-confirm-b");
      if (onA) close(*a_, *onA, {"允许"});
      if (onB) close(*b_, *onB, {"允许"});
    }
    if (!waitFor([&] { return names(*a_, b_->hostName()); }, 30s, 200ms))
      std::cerr << "shots: " << out_.string() << ": the pairing did not connect\n";
    pages(*a_, "-connected");
    dialog(*a_, "设备", "dialog-devices-connected");

    // Direct send, and the other side's question.
    std::set<std::string> beforeA = ids(*a_), beforeB = ids(*b_);
    sendFiles(*a_, {files / "report.pdf", files / "notes.md"});
    if (auto s = newWindowSince(*a_, beforeA, 15s, "dialog-send")) close(*a_, *s, {"确认发送"});
    if (auto q = newWindowSince(*b_, beforeB, 15s, "dialog-accept")) close(*b_, *q, {"保存"});
    std::this_thread::sleep_for(2s);
    if (auto w = mainWindow(*a_)) shoot(*a_, *w, "a-transfers");
    menuItem(*a_, 4, "dialog-transfers");
    if (auto w = mainWindow(*b_)) {
      page(*b_, "文件直传");
      shoot(*b_, *w, "b-transfers");
    }

    // Copied files pasted on the other computer through the folder chooser.
    if (auto r = a_->desk().copy(uriList({files / "notes.md"}), "text/uri-list"); !r) return r;
    std::this_thread::sleep_for(2s);
    page(*b_, "概览");
    if (auto chooser = opened(*b_, "粘贴到文件夹…", "dialog-paste-chooser"))
      b_->desk().keyTo(chooser->id, "Escape");
    return {};
  }

 private:
  std::string word(const std::string& key) const { return trIn(key, language_); }

  result<computer*> add(const std::string& name, bool guided) {
    auto c = bed_.add(name, "1234");
    if (!c) return c.err();
    computer* x = *c;
    std::ofstream(x->config() / "language") << languages[static_cast<std::size_t>(language_)].code;
    std::error_code ec;
    if (!guided) fs::remove(x->config() / "finder-check-115", ec);  // a first start
    if (dark_) {
      fs::path conf = x->home() / ".config" / "qt6ct";
      fs::create_directories(conf);
      std::ofstream(conf / "qt6ct.conf") << "[Appearance]\ncustom_palette=true\n"
                                            "color_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                                            "style=Fusion\n";
      x->setEnv("QT_QPA_PLATFORMTHEME=qt6ct");
    }
    x->expectTitle(word("青岚"));
    return x;
  }

  std::set<std::string> ids(const computer& c) const {
    std::set<std::string> out;
    for (const auto& w : c.windows()) out.insert(w.id);
    return out;
  }

  // Its main window: the first one titled with the app's name alone and the version.
  std::optional<window> mainWindow(const computer& c) {
    if (auto known = mains_.find(&c); known != mains_.end()) return known->second;
    for (const auto& w : c.windows())
      if (w.title.starts_with(word("青岚")) && w.title.find(" · ") == std::string::npos) {
        mains_[&c] = w;
        return w;
      }
    return std::nullopt;
  }

  bool names(const computer& c, const std::string& text) const {
    for (const auto& x : c.controls())
      if (x.showing && x.name.find(text) != std::string::npos) return true;
    return false;
  }

  // Waits for a window that was not among before, until its controls reach a screen reader and
  // it has painted; shoots it as name.
  std::optional<window> newWindowSince(computer& c, const std::set<std::string>& before,
                                       steady::duration within, const std::string& name) {
    std::optional<window> found;
    waitFor(
        [&] {
          for (const auto& w : c.windows())
            if (!before.contains(w.id) && !w.title.empty()) found = w;
          return found.has_value();
        },
        within, 100ms);
    if (!found) {
      std::cerr << "shots: " << out_.string() << ": no window for " << name << "\n";
      return std::nullopt;
    }
    waitFor(
        [&] {
          for (const auto& x : c.controls())
            if (x.window == found->title && x.showing && x.role == "push button") return true;
          return false;
        },
        5s, 100ms);
    std::this_thread::sleep_for(500ms);
    shoot(c, *found, name);
    return found;
  }
  // The next dialog of a flow, when one follows within a moment.
  std::optional<window> nextWindow(computer& c, const std::set<std::string>& before,
                                   const std::string& name) {
    bool more = waitFor(
        [&] {
          for (const auto& w : c.windows())
            if (!before.contains(w.id) && !w.title.empty()) return true;
          return false;
        },
        1500ms, 100ms);
    return more ? newWindowSince(c, before, 1s, name) : std::nullopt;
  }

  // A window besides the main window (a first start's guide, an alert of a copy started outside).
  std::optional<window> otherWindow(computer& c, steady::duration within, const std::string& name) {
    std::set<std::string> mains;
    if (auto m = mainWindow(c)) mains.insert(m->id);
    return newWindowSince(c, mains, within, name);
  }

  // Presses the button with the text of key (in the main window when there is one) and shoots the
  // window it opens.
  std::optional<window> opened(computer& c, const std::string& key, const std::string& name) {
    auto before = ids(c);
    auto w = mainWindow(c);
    if (!c.press(word(key), w ? w->title : std::string())) {
      std::cerr << "shots: " << out_.string() << ": no button \"" << word(key) << "\" for " << name << "\n";
      return std::nullopt;
    }
    return newWindowSince(c, before, 8s, name);
  }
  std::optional<window> newWindowAfter(computer& c, const window& in, const std::string& key,
                                       const std::string& name) {
    auto before = ids(c);
    if (!c.press(word(key), in.title)) {
      std::cerr << "shots: " << out_.string() << ": no button \"" << word(key) << "\" for " << name << "\n";
      return std::nullopt;
    }
    return newWindowSince(c, before, 8s, name);
  }
  void dialog(computer& c, const std::string& key, const std::string& name) {
    if (auto w = opened(c, key, name)) close(c, *w, {"取消", "知道了", "完成"});
  }

  // Closes a window with the first of the buttons it has, else with Escape; waits until it is gone.
  void close(computer& c, const window& w, const std::vector<std::string>& keys) {
    bool pressed = false;
    for (const auto& k : keys)
      if (!pressed && c.press(word(k), w.title)) pressed = true;
    if (!pressed) c.desk().keyTo(w.id, "Escape");
    if (!waitFor([&] { return !ids(c).contains(w.id); }, 5s, 100ms)) c.desk().keyTo(w.id, "Escape");
    waitFor([&] { return !ids(c).contains(w.id); }, 3s, 100ms);
  }

  void typeInto(computer& c, const window& w, const std::string& text) {
    for (const auto& x : c.controls())
      if (x.window == w.title && x.role == "text" && x.showing) {
        c.desk().click(x.centreX(), x.centreY());
        c.desk().key("ctrl+a");
        c.desk().type(text);
        return;
      }
  }

  // The main window's four pages through their tabs.
  void pages(computer& c, const std::string& suffix) {
    auto w = mainWindow(c);
    if (!w) return;
    int n = 0;
    for (const char* tab : {"概览", "文件直传", "连接与同步", "运行日志"}) {
      page(c, tab);
      shoot(c, *w, "page-" + std::to_string(n++) + suffix);
    }
    page(c, "概览");
  }
  // Brings up a page by its tab.
  void page(computer& c, const std::string& tab) {
    auto w = mainWindow(c);
    if (auto t = w ? c.find("page tab", word(tab), w->title) : std::nullopt) {
      c.desk().click(t->centreX(), t->centreY());
      std::this_thread::sleep_for(600ms);
    }
  }

  // The settings menu as it pops up, over the window.
  void menu(computer& c) {
    auto w = mainWindow(c);
    if (!w || !c.press(word("设置"), w->title)) return;
    std::this_thread::sleep_for(700ms);
    c.desk().shoot((out_ / "menu-settings.png").string());
    c.desk().key("Escape");
    std::this_thread::sleep_for(300ms);
  }
  // The settings menu's entry at that place (from 1, separators not counted), chosen with the
  // keyboard as its entries do not reach the screen reader; then the dialogs it opens, in turn.
  void menuItem(computer& c, int place, const std::string& name) {
    auto w = mainWindow(c);
    if (!w || !c.press(word("设置"), w->title)) return;
    std::this_thread::sleep_for(600ms);
    auto before = ids(c);
    for (int i = 0; i < place; ++i) c.desk().key("Down");
    c.desk().key("Return");
    for (int i = 0; i < 3; ++i) {
      auto d = i == 0 ? newWindowSince(c, before, 8s, name)
                      : nextWindow(c, before, name + "-" + std::to_string(i));
      if (!d) return;
      close(c, *d, {"取消", "知道了", "完成"});
      before = ids(c);
    }
  }

  void sendFiles(computer& c, const std::vector<fs::path>& paths) {
    std::vector<std::string> args{"--send"};
    for (const auto& p : paths) args.push_back(p.string());
    if (auto more = c.launch(args, "log.send")) (void)(*more)->waitUntil(steady::now() + 30s);
  }

  void shoot(computer& c, const window& w, const std::string& name) {
    std::string who = &c == b_ && !name.starts_with("b-") && !name.ends_with("-b") ? "b-" : "";
    c.desk().shootWindow(w.id, (out_ / (who + name + ".png")).string());
  }

  testBed& bed_;
  int language_;
  bool dark_;
  fs::path out_;
  computer* a_ = nullptr;
  computer* b_ = nullptr;
  std::map<const computer*, window> mains_;
};

}  // namespace
}  // namespace ferrow::bed

int main(int argc, char** argv) {
  using namespace ferrow;
  using namespace ferrow::bed;
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: ferrow_shots OUT [LANGUAGE…]\n";
    return 2;
  }
  std::string why = unavailable(FERROW_APP);
  if (!why.empty()) {
    std::cerr << "shots: the bed cannot run here: " << why << "\n";
    return 1;
  }
  std::set<std::string> wanted(argv + 2, argv + argc);
  int failed = 0;
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    std::string code(languages[static_cast<std::size_t>(language)].code);
    if (!wanted.empty() && !wanted.contains(code)) continue;
    for (bool dark : {false, true}) {
      std::filesystem::path out = std::filesystem::path(argv[1]) / (code + (dark ? "-dark" : "-light"));
      auto bed = testBed::make(FERROW_APP);
      if (!bed) {
        std::cerr << "shots: " << bed.err().text << "\n";
        return 1;
      }
      auto r = tour(**bed, language, dark, out).run();
      if (!r) {
        std::cerr << "shots: " << out.string() << ": " << r.err().text << "\n";
        ++failed;
      }
      std::cout << "shots: " << out.string() << std::endl;
    }
  }
  return failed == 0 ? 0 : 1;
}
