// How long a copy takes to leave the computer: from a clipboard change made with xclip under Xvfb,
// and with wl-copy on headless sway, until the clip's frame has arrived at the other end of the
// session socket. The app's side is the real one (the Qt desktop on X11 or Wayland data-control,
// the controller's tick run by the change notice, a session writer); the other end reads the
// socket directly.
#include <QApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "app/tick.h"
#include "base/process.h"
#include "base/tcp.h"
#include "bench/figures.h"
#include "clipboard/capture.h"
#include "platform/qt/qtdesktop.h"
#include "platform/qt/testing/xvfb.h"
#include "platform/wayland/testing/sway.h"
#include "platform/wayland/waylandboard.h"
#include "wire/frame.h"
#include "wire/hello.h"

using namespace ferrow;
using namespace std::chrono_literals;

namespace {

constexpr char code[] = "2468";
constexpr int warmup = 5;
constexpr int copies = 50;
// Copies measured again with the timer alone running the tick, for comparison.
constexpr int timerCopies = 20;

// Texts as they arrive on the far end of the session, with the time they arrived.
struct arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, clock::time_point> at;

  bool waitFor(const std::string& text, clock::time_point& when) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return at.count(text) != 0; })) return false;
    when = at[text];
    return true;
  }
};

// The far end: the hello, the start marker, then every frame until the session closes.
void readFrames(conn& c, arrivals& seen) {
  try {
    c.setDeadline(clock::now() + 20s);
    auth(c, helloRole::dialler, code, "peer-id", "self-id", false, false);
    uint8_t m = startMarker;
    c.writeAll(&m, 1);
    c.readFull(&m, 1);
    c.setDeadline(clock::time_point::max());
    for (;;) {
      frameKind kind{c.readU8()};
      if (kind == kindKeepAlive) continue;
      int64_t id = c.readI64();
      (void)id;
      if (kind == kindText || kind == kindImage) {
        int64_t n = c.readI64();
        if (n < 0 || n > imageMax) return;
        std::string data = ferrow::read(c, static_cast<std::size_t>(n));
        ferrow::read(c, digestSize);
        auto now = clock::now();
        std::lock_guard lock(seen.mu);
        seen.at[data] = now;
        seen.cv.notify_all();
      } else if (kind == kindFileOffer) {
        c.readU32();
      }
    }
  } catch (const abortError&) {
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Copies a text as another application would; false when the copy could not be made.
using copier = std::function<bool(const std::string& text)>;

bool copyWith(const std::vector<std::string>& argv, const std::string& text) {
  auto copy = childProcess::start({argv, {}, {}}, {true, false});
  if (!copy || !(*copy)->writeIn(text)) return false;
  (*copy)->closeIn();
  // Both take the selection, then leave a background half serving it and exit.
  auto end = (*copy)->waitUntil(clock::now() + 10s);
  return end && end->success();
}

struct latencies {
  std::vector<double> onChange, timerOnly;
  double load = 0;
};

// Copies through the desktop's change notice and with the timer alone running the tick, in turn.
bool measure(QApplication& app, qtDesktop& desk, const std::filesystem::path& folder, const copier& copy,
             latencies& out) {
  std::atomic<int> status{0};
  controller c(desk, folder, code);
  c.clipboard.board.lastChange = desk.changeCount();
  desk.startTick(tickPeriod, [&c] { tick(c); });

  auto [mine, theirs] = socketPair();
  node own, remote;
  own.ID = "self-id";
  remote.ID = "peer-id";
  remote.TailscaleIPs = {"100.100.1.2"};
  c.sessions.accept(theirs, own, remote);
  arrivals seen;
  std::jthread reader([&, far = mine] { readFrames(*far, seen); });

  // The change notice runs the tick only while this is set; otherwise the 0.12 s timer does.
  std::atomic<bool> onChange{true};
  desk.onClipboardChanged([&] {
    if (onChange) tick(c);
  });
  // A finished read is taken up at once in both rounds, as the app does.
  desk.onClipboardRead([&] { tick(c); });
  std::jthread driver([&] {
    for (auto end = clock::now() + 20s; c.sessions.live().empty() && clock::now() < end;)
      std::this_thread::sleep_for(5ms);
    int serial = 0;  // every copy's text is new, so each arrival is told apart
    auto round = [&](int n, std::vector<double>* into) {
      for (int i = 0; i < n && status == 0; ++i) {
        std::string text = "bench copy " + std::to_string(serial++);
        if (!copy(text)) {
          status = 1;
          return;
        }
        auto changed = clock::now();
        clock::time_point arrived;
        if (!seen.waitFor(text, arrived)) {
          std::fprintf(stderr, "copy \"%s\" did not arrive\n", text.c_str());
          status = 1;
          return;
        }
        if (into) into->push_back(std::chrono::duration<double, std::milli>(arrived - changed).count());
        std::this_thread::sleep_for(40ms);
      }
    };
    round(warmup, nullptr);
    // The two ways in turn, so that both see the same load.
    out.load = bench::loadAverage();
    for (int i = 0; i < copies; ++i) {
      onChange = true;
      round(1, &out.onChange);
      onChange = false;
      if (i < timerCopies) round(1, &out.timerOnly);
    }
    QMetaObject::invokeMethod(
        &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  driver.join();
  desk.stopTick();
  desk.onClipboardChanged(nullptr);
  desk.onClipboardRead(nullptr);
  mine->close();
  c.sessions.shutdown();
  reader.join();
  return status == 0;
}

void report(const char* suffix, const latencies& l) {
  std::printf("figure capture_latency%s_p50 %.2f ms\n", suffix, percentile(l.onChange, 0.50));
  std::printf("figure capture_latency%s_p95 %.2f ms\n", suffix, percentile(l.onChange, 0.95));
  double timerP50 = percentile(l.timerOnly, 0.50);
  std::printf("figure capture_latency%s_timer_only_p50 %.2f ms\n", suffix, timerP50);
  std::printf("figure capture_change_tick%s_speedup %.1f x (%d and %d copies in turn, load %.1f)\n", suffix,
              timerP50 / percentile(l.onChange, 0.50), copies, timerCopies, l.load);
}

}  // namespace

int main(int argc, char** argv) {
  if (!xvfb::installed()) {
    std::fprintf(stderr, "bench_capture needs Xvfb\n");
    return 1;
  }
  xvfb server;
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);

  std::string t = (std::filesystem::temp_directory_path() / "ferrow-bench-XXXXXX").string();
  if (!mkdtemp(t.data())) return 1;
  std::filesystem::path folder = t;
  int status = 0;
  {
    qtDesktop desk;
    latencies x11;
    if (measure(
            app, desk, folder,
            [](const std::string& text) {
              return copyWith({"/usr/bin/xclip", "-i", "-selection", "clipboard"}, text);
            },
            x11))
      report("", x11);
    else
      status = 1;
  }
  if (!headlessSway::installed()) {
    std::fprintf(stderr, "bench_capture: no Wayland figures, sway is not installed\n");
  } else {
    try {
      headlessSway sway;
      std::string why;
      qtDesktopOptions options;
      options.waylandSession = true;
      options.clipboard = waylandBoard::open(sway.socket(), qtImageCodec(), &why);
      if (!options.clipboard) throw std::runtime_error(why);
      setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
      qtDesktop desk(std::move(options));
      latencies wayland;
      if (measure(
              app, desk, folder, [](const std::string& text) { return copyWith({"/usr/bin/wl-copy"}, text); },
              wayland))
        report("_wayland", wayland);
      else
        status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_capture: no Wayland figures: %s\n", e.what());
      status = 1;
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
