/*
 * Runs a headless mutter desktop for one computer and drives a GTK program on it through lines of
 * text. The session helper comes up first, because the display names that mutter picks arrive as
 * lines on that helper's output; they then go into the computer's environment for programs started
 * later. Once the application is open, a copy or a paste is one command line and one answer line,
 * with the clipboard bytes written as hex.
 */
#include "tests/system/gnomedesk.h"

#include <poll.h>
#include <signal.h>

#include <fstream>
#include <map>

#include "tests/system/computer.h"

namespace ferrow::bed {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up still give an index of 0 to 15.
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Reads only the lower-case digits that hex writes, without checking them: "4a" gives 4 << 4 |
    // 10 = 74, the letter J.
    auto v = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    out += static_cast<char>(v(text[i]) << 4 | v(text[i + 1]));
  }
  return out;
}

// The end of a log in the computer's folder, for a reason given.
std::string tail(const computer& c, const std::string& log) {
  std::ifstream in(c.dir() / log, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  return text.size() > 800 ? text.substr(text.size() - 800) : text;
}

}  // namespace

result<std::string> gnomeDesk::line(childProcess& p, std::string& buffer, steady::duration within) {
  auto until = steady::now() + within;
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string l = buffer.substr(0, nl);
      // Bytes after the line end stay in the buffer, so every call for a process must pass the
      // same one: "ready\nDISP" returns "ready" and keeps "DISP" for the next call.
      buffer.erase(0, nl + 1);
      return l;
    }
    pollfd f{p.outFd(), POLLIN, 0};
    // The time left is worked out anew each round, so output that trickles in without a line end
    // cannot stretch the limit.
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count());
    if (wait <= 0 || ::poll(&f, 1, wait) <= 0) return error{"no answer in time: " + buffer, {}, {}};
    char buf[4096];
    auto n = p.readOut(buf, sizeof buf);
    if (!n || *n == 0) return error{"the program ended: " + buffer, {}, {}};
    buffer.append(buf, *n);
  }
}

result<std::unique_ptr<gnomeDesk>> gnomeDesk::start(computer& c) {
  for (const char* tool : {"mutter", "Xwayland"})
    if (program(tool).empty())
      return error{std::string(tool) + " is not installed (scripts/install-deps)", {}, {}};
  if (!run({"python3", "-c", "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk"})
           .ok())
    return error{"GTK 4 for Python is not installed (scripts/install-deps)", {}, {}};
  // From here on an error return destroys d, and its destructor stops Ferrow on the computer and
  // ends mutter if it was started.
  std::unique_ptr<gnomeDesk> d(new gnomeDesk(c));
  auto session =
      c.startInside({"python3", FERROW_GNOME_HELPER, "session"}, "log.gnome-session", {false, true});
  if (!session) return session.err();
  d->session_ = std::move(*session);
  if (auto l = line(*d->session_, d->sessionOut_, 10s); !l || *l != "ready")
    return error{"the session stand-in did not start", {}, {}};

  // mutter picks its X display and writes its XAUTHORITY; it tells the session both.
  auto mutter = c.startInside({"mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                               "--wayland-display", "ferrow-gnome-" + c.name},
                              "log.mutter", {}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  if (!mutter) return mutter.err();
  d->mutter_ = std::move(*mutter);
  std::map<std::string, std::string> told;
  // The three names may come in any order and between other lines; the 20 s limit applies to each
  // line, not to the whole loop.
  while (!told.contains("DISPLAY") || !told.contains("XAUTHORITY") || !told.contains("WAYLAND_DISPLAY")) {
    auto l = line(*d->session_, d->sessionOut_, 20s);
    if (!l) return error{"mutter cannot start here: " + tail(c, "log.mutter"), {}, {}};
    // Splits at the first equals sign only, so a value may contain more of them.
    if (auto eq = l->find('='); eq != std::string::npos) told[l->substr(0, eq)] = l->substr(eq + 1);
  }
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
    c.setEnv(std::string(name) + "=" + told[name]);
  // As a GNOME session starts its programs: Qt is told nothing.
  for (const char* entry : {"QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"})
    c.setEnv(entry);
  c.readThroughScreenReader();
  return d;
}

result<void> gnomeDesk::openApp() {
  auto app = c_.startInside({"python3", FERROW_GNOME_HELPER, "app"}, "log.gnome-app", {true, true},
                            {"GDK_BACKEND=wayland"});
  if (!app) return app.err();
  app_ = std::move(*app);
  if (auto l = line(*app_, appOut_, 20s); !l || *l != "ready")
    return error{"the GTK application did not take the focus: " + tail(c_, "log.gnome-app"), {}, {}};
  return {};
}

// The session helper is not ended here: members are destroyed after this body, so it is still
// there while mutter shuts down.
gnomeDesk::~gnomeDesk() {
  c_.stop();
  app_.reset();
  // mutter ends its XWayland when it ends on a signal it handles.
  if (mutter_) {
    ::kill(mutter_->pid(), SIGTERM);
    if (!mutter_->waitUntil(steady::now() + 5s)) mutter_->kill();
  }
}

result<std::string> gnomeDesk::ask(const std::string& command) {
  if (!app_) return error{"the GTK application is not open", {}, {}};
  if (auto w = app_->writeIn(command + "\n"); !w) return w.err();
  return line(*app_, appOut_, 10s);
}

result<void> gnomeDesk::copy(const std::string& data, const std::vector<std::string>& types) {
  // Hex keeps spaces and line ends in the data from breaking the one-line command: "a b\n" is sent
  // as 6120620a.
  std::string command = "copy " + hex(data);
  for (const auto& t : types) command += " " + t;
  auto a = ask(command);
  if (!a) return a.err();
  if (*a != "ok") return error{"the GTK application could not copy: " + *a, {}, {}};
  return {};
}

std::optional<std::string> gnomeDesk::paste(const std::string& type) {
  auto a = ask("paste " + type);
  // Skips the five characters of "data ", so "data 6869" gives "hi". An answer with nothing after
  // them is an empty string, not nullopt.
  if (!a || !a->starts_with("data ")) return std::nullopt;
  return unhex(std::string_view(*a).substr(5));
}

}  // namespace ferrow::bed
