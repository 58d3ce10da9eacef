#pragma once
// Test support for the app's engine and dialog tests: private folders, PNG headers, scripted
// answers to the dialogs, direct networking on loopback, and one app on the scripted desktop whose
// sessions the test plays byte by byte.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/codefile.h"
#include "app/controller.h"
#include "app/folder.h"
#include "app/hotkeys.h"
#include "app/startup.h"
#include "app/tick.h"
#include "base/testkit.h"
#include "core/locale.h"
#include "guide/guide.h"
#include "platform/scripted/scripted.h"
#include "session/session_testkit.h"

namespace ferrow::testkit {

// A PNG as far as its header goes (signature and IHDR with its CRC, 8-bit RGBA), which is all the
// apply side reads, followed by body bytes.
inline std::string pngBytes(uint32_t w, uint32_t h, std::size_t body = 16) {
  auto be = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string chunk = "IHDR";
  be(chunk, w);
  be(chunk, h);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : chunk) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  be(out, 13);
  out += chunk;
  be(out, crc ^ 0xFFFFFFFFu);
  return out + std::string(body, '\x5a');
}

// The application in front unless a test says otherwise: an ordinary editor.
inline application plainApp() {
  return {{"org.gnome.texteditor"}, 1, "gnome-text-editor"};
}

// The dialogs as the user answers them: every question is recorded and allowed unless its
// computer's ID is in declined; the add-device dialogs are counted.
struct scriptedDialogs : appDialogs {
  std::set<std::string> declined;
  std::vector<node> asked;
  int addDevices = 0;

  std::string codeDialog(const std::string&) override { return {}; }
  void pickLanguage() override {}
  void preferences() override {}
  void openHistory() override {}
  bool answer(const question& q) override {
    asked.push_back(q.n);
    return !declined.contains(q.n.ID);
  }
  void addDevice() override { ++addDevices; }
};

// Addresses that lead to the direct-networking listeners of the apps of one test, all on
// 127.0.0.1; any other address is refused.
struct testLan {
  std::mutex mu;
  std::map<std::string, uint16_t> ports;  // guarded by mu

  dialFn dialer() {
    return [this](const std::string& address, std::chrono::milliseconds timeout) {
      uint16_t port = 0;
      {
        std::lock_guard lock(mu);
        if (auto it = ports.find(address); it != ports.end()) port = it->second;
      }
      if (port == 0) throw abortError(error{"dial", std::make_error_code(std::errc::connection_refused), {}});
      return dialTcp("127.0.0.1", port, timeout);
    };
  }
};

// Direct networking on free ports with a short pass, one made-up interface at address (never the
// machine's, so no beacon reaches a real network), dials through lan and a member query that
// finds nobody and counts how often it ran.
inline directSetup testDirect(testLan& lan, const ipv4& address, std::atomic<int>& queries) {
  directSetup o;
  o.tcpPort = 0;
  o.udpPort = 0;
  o.passEvery = std::chrono::milliseconds(100);
  std::vector<ifaceAddr> ifaces{{"eth0", true, true, address, ipv4{255, 255, 255, 0}}};
  o.interfaces = [ifaces] { return result<std::vector<ifaceAddr>>(ifaces); };
  o.dial = lan.dialer();
  o.members.read = [&queries] {
    ++queries;
    return std::vector<memberHint>{};
  };
  return o;
}

// One app with its own folder, its scripted desktop and a clock that moves only when the test
// moves `t`, set up as start-up leaves it.
struct scriptedApp {
  tempFolder dir;
  std::filesystem::path folder = dir.path();
  scriptedDesktop desk;
  controller c;
  clock::time_point t = clock::now();

  explicit scriptedApp(questionTimes asks = {}) : c(desk, folder, code, {}, asks) {
    c.clipboard.now = [this] { return t; };
    // Not a first start: no guide takes the first tick.
    writeFirstStartMarker(folder);
    auto lock = runningLock::open(folder);
    if (!lock) throw std::runtime_error("no running lock: " + lock.err().text);
    openInstance(c, startFiles{folder, std::move(*lock), {}, code, false}, {});
    desk.front = plainApp();
  }
  ~scriptedApp() { shutdownApp(c); }
  scriptedApp(const scriptedApp&) = delete;
  scriptedApp& operator=(const scriptedApp&) = delete;

  // Started as the app starts, with direct networking on lan at address under the host name.
  void startOnLan(testLan& lan, const ipv4& address, const std::string& host, std::atomic<int>& queries,
                  appDialogs& dialogs) {
    c.directOptions = testDirect(lan, address, queries);
    c.directOptions.hostName = [host] { return host; };
    c.dialogs = &dialogs;
    started(c);
    startDirect(c);
    if (!c.direct) throw std::runtime_error("no direct networking: " + c.status.statusLine());
  }

  void settings(const std::function<void(desktopSettings&)>& change) {
    desktopSettings s = *c.settings.get();
    change(s);
    c.settings.publish(std::make_shared<const desktopSettings>(s));
  }

  // A ready session with a raw peer, known here as id, on its other end. Returns once the session
  // has also shown its connected line, which it does on its own task just after turning ready:
  // tests that read the status line next must not have it overwritten a moment later.
  // `ordered`: the raw peer writes the order marker, as this version does.
  rawPeer connect(const std::string& id = "peer-id", bool ordered = true) {
    node remote = tailNode(id, "box");
    // A routine confirmation stays out of the activity log, so it marks the status line unseen.
    c.status.say(tr("已更新剪贴板"));
    auto [mine, theirs] = socketPair();
    c.sessions.accept(theirs, tailNode("self-id", "self"), remote);
    rawPeer r{mine};
    if (ordered)
      r.hello(code, id, "self-id");
    else
      r.helloUnordered(code, id, "self-id");
    r.start();
    EXPECT_TRUE(eventually([&] {
      auto p = registered(c.sessions, id);
      return p && p->ready.load() && c.status.statusLine() == tr("已连接 %s", label(remote));
    })) << "status line: "
        << c.status.statusLine() << "; log: " << testing::PrintToString(c.status.logLines())
        << "; live: " << c.sessions.live().size() << "; registered: " << c.sessions.count();
    return r;
  }
};

}  // namespace ferrow::testkit
