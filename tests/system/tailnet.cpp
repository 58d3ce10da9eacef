#include "tests/system/tailnet.h"

#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

// Opens the panel through the network panel and waits for its dialog.
result<void> openPanel(computer& c) {
  // waitFor repeats this until the tab exists. The click belongs to the same poll, so it happens
  // once, at the position just read.
  auto tab = [&] {
    auto t = c.find("page tab", connectionsTab);
    if (t) c.desk().click(t->centreX(), t->centreY());
    return t.has_value();
  };
  if (!waitFor(tab, 3s))
    return error{c.name + ": Ferrow shows no tab \"" + std::string(connectionsTab) + "\"", {}, {}};
  // The page may not be drawn yet right after the tab click, so the press is tried until it
  // succeeds.
  if (!waitFor([&] { return c.press(networkButton); }, 3s))
    return error{c.name + ": Ferrow shows no button \"" + std::string(networkButton) + "\"", {}, {}};
  if (!c.waitWindow(networkTitle, 5s)) return error{c.name + ": the network panel did not open", {}, {}};
  if (!waitFor([&] { return c.press(remoteButton, networkTitle); }, 3s))
    return error{
        c.name + ": the network panel shows no button \"" + std::string(remoteButton) + "\"", {}, {}};
  if (!c.waitWindow(remoteTitle, 5s)) return error{c.name + ": the remote-access panel did not open", {}, {}};
  return {};
}

// Meant for buttons that close the panel. Waiting for that keeps the next openPanel from taking
// the old window for the new one.
result<void> pressIn(computer& c, const std::string& button) {
  if (!waitFor([&] { return c.press(button, remoteTitle); }, 3s))
    return error{c.name + ": the remote-access panel has no button \"" + button + "\"", {}, {}};
  if (!waitFor([&] { return !c.hasWindow(remoteTitle); }, 5s, 50ms))
    return error{c.name + ": the remote-access panel stayed after \"" + button + "\"", {}, {}};
  return {};
}

}  // namespace

result<void> standinTailnet::join(computer& c, const std::string& id, const std::string& ip) {
  // Obtained once and kept for later joins; a failure leaves netns_ empty, so the next join asks
  // again.
  if (netns_.empty()) {
    auto ns = bed_.tailnet();
    if (!ns) return ns.err();
    netns_ = *ns;
  }
  fs::path bin = c.dir() / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  // create_symlink fails on an existing name, so a link from before must go first. Its error, the
  // only one checked, also shows when the folder could not be made or the old link stayed.
  fs::remove(bin / "tailscaled", ec);
  fs::create_symlink(FERROW_STANDIN, bin / "tailscaled", ec);
  if (ec) return error{"cannot link the stand-in tailscaled", ec, {}};
  // try_emplace leaves an existing entry untouched, so a second join of the same computer ends in
  // the error below.
  auto [m, made] = members_.try_emplace(&c, c.name, id, ip, c.dir() / "tailscaled.json", netns_);
  if (!made) return error{c.name + " is on the tailnet already", {}, {}};
  c.setEnv("PATH=" + bin.string() + ":" + systemPath);
  c.setEnv("FERROW_STANDIN_CONTROL=" + m->second.control.string());
  return {};
}

result<void> standinTailnet::link(computer& a, computer& b, steady::duration within) {
  auto ma = members_.find(&a), mb = members_.find(&b);
  if (ma == members_.end() || mb == members_.end()) return error{"link: a computer off the tailnet", {}, {}};
  // A stand-in writes its wire address when it starts and removes it when it ends.
  if (!waitFor([&] { return !ma->second.wire().empty() && !mb->second.wire().empty(); }, within))
    return error{"the stand-in tailscaleds did not start", {}, {}};
  ma->second.sees(mb->second);
  mb->second.sees(ma->second);
  return {};
}

std::string standinTailnet::log(const computer& c) const {
  auto m = members_.find(&c);
  return m == members_.end() ? std::string() : m->second.log();
}

result<void> startRemote(computer& c) {
  if (auto r = openPanel(c); !r) return r;
  return pressIn(c, "继续");
}

// Closes and reopens the panel until it offers a device. The deadline is checked after a full
// attempt, so even a zero within looks once.
result<void> selectFirstDevice(computer& c, steady::duration within) {
  auto until = steady::now() + within;
  for (;;) {
    if (auto r = openPanel(c); !r) return r;
    if (c.find("push button", "配对", remoteTitle)) return pressIn(c, "配对");
    // Still signing in or no device yet: the panel offers only "完成" and "断开连接".
    if (auto r = pressIn(c, "完成"); !r) return r;
    if (steady::now() >= until) return error{c.name + ": the remote-access panel listed no device", {}, {}};
    std::this_thread::sleep_for(500ms);
  }
}

result<void> disconnectRemote(computer& c) {
  if (auto r = openPanel(c); !r) return r;
  return pressIn(c, "断开连接");
}

// Both sessions up, answering the confirmation dialogs that a new pairing asks; the code both
// screens showed, or empty when none asked.
result<std::string> pairedThroughRelay(computer& a, computer& b) {
  std::string code;
  bool asked = false;
  // The result is not needed: after a timeout asked is still false, and the session check at the
  // end reports the failure. Two computers that connect without a question also leave it false,
  // and the code stays empty.
  waitFor(
      [&] {
        asked = a.hasWindow(confirmTitle) || b.hasWindow(confirmTitle);
        return asked || (a.sessions() == 1 && b.sessions() == 1);
      },
      20s);
  if (asked) {
    // The poll above ends when either screen asks, so the other gets time here to show its dialog.
    // The codes are compared before anyone allows.
    auto codeA = shownCode(a, 10s);
    if (!codeA) return codeA.err();
    auto codeB = shownCode(b, 10s);
    if (!codeB) return codeB.err();
    if (*codeA != *codeB)
      return error{"the screens show different codes: " + *codeA + " and " + *codeB, {}, {}};
    if (auto r = answer(b, allowButton); !r) return r.err();
    if (auto r = answer(a, allowButton); !r) return r.err();
    code = *codeA;
  }
  for (computer* c : {&a, &b})
    if (!showsSessions(*c, 1, 20s)) return error{c->name + ": no session showed through the relay", {}, {}};
  return code;
}

}  // namespace ferrow::bed
