#include "tests/system/screen.h"

#include <poll.h>

#include <algorithm>

#include <sstream>

#include "tests/system/run.h"

namespace ferrow::bed {

result<std::unique_ptr<screen>> screen::start() {
  std::filesystem::path xvfb = program("Xvfb");
  if (xvfb.empty()) return error{"Xvfb is not installed", {}, {}};
  std::unique_ptr<screen> s(new screen());
  invocation call;
  // -displayfd picks a free display and writes its number once the server accepts clients;
  // -noreset keeps it from resetting, and refusing connections, whenever its last client leaves.
  // setpriv ends it with the bed, even when the bed is killed.
  call.argv = {program("setpriv").string(),
               "--pdeathsig",
               "KILL",
               xvfb.string(),
               "-displayfd",
               "1",
               "-noreset",
               "-nolisten",
               "tcp",
               "-screen",
               "0",
               "1280x800x24"};
  auto c = childProcess::start(call, {.in = false, .out = true});
  if (!c) return c.err();
  s->server_ = std::move(*c);
  std::string number;
  for (auto deadline = steady::now() + 10s; steady::now() < deadline;) {
    pollfd p{s->server_->outFd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char ch = 0;
    auto n = s->server_->readOut(&ch, 1);
    if (!n || *n == 0) break;
    if (ch == '\n') break;
    number += ch;
  }
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return error{"Xvfb did not start", {}, {}};
  s->number_ = std::stoi(number);
  return s;
}

screen::~screen() {
  if (server_) {
    server_->kill();
    server_->wait();
  }
}

namespace {

runOptions on(const screen& s, runOptions o = {}) {
  o.env.push_back("DISPLAY=" + s.display());
  return o;
}

}  // namespace

result<void> screen::copy(const std::string& data, const std::string& type) {
  invocation call;
  call.argv = {program("xclip").string(), "-selection", "clipboard", "-t", type, "-i"};
  call.env = withEnv(currentEnvironment(), {"DISPLAY=" + display()});
  auto c = childProcess::start(call, {.in = true, .out = false});
  if (!c) return c.err();
  if (auto w = (*c)->writeIn(data); !w) return w.err();
  (*c)->closeIn();
  // xclip reads everything, then leaves a copy of itself in the background to own the selection.
  auto st = (*c)->waitUntil(steady::now() + 5s);
  if (!st || !st->success()) return error{"xclip could not copy", {}, {}};
  // xclip leaves requests unanswered while it hands a big copy to another reader in chunks, so
  // one query may wait out its time.
  bool owned = waitFor(
      [&] {
        auto t = types();
        return std::find(t.begin(), t.end(), type) != t.end();
      },
      15s, 2ms);
  if (!owned) return error{"xclip did not take the clipboard", {}, {}};
  return {};
}

std::optional<std::string> screen::paste(const std::string& type, std::chrono::milliseconds within) const {
  captureRequest request;
  request.program.argv = {program("xclip").string(), "-selection", "clipboard", "-o", "-t", type};
  request.program.env = withEnv(currentEnvironment(), {"DISPLAY=" + display()});
  request.timeLimit = within;
  auto c = runCaptured(request);
  if (!c || !c->ok()) return std::nullopt;
  return std::move(c->out);
}

std::vector<std::string> screen::types() const {
  std::vector<std::string> t;
  auto out = paste("TARGETS");
  if (!out) return t;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) t.push_back(line);
  return t;
}

std::vector<window> screen::windows() const {
  // One shell for the whole list: a window that goes away between the two calls just has no title.
  ran r = run({"/bin/sh", "-c",
               "for w in $(xdotool search --onlyvisible --name .); do printf '%s\\t' \"$w\"; "
               "xdotool getwindowname \"$w\" || echo; done"},
              on(*this));
  std::vector<window> ws;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    ws.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return ws;
}

bool screen::hasWindow(const std::string& title) const {
  for (const auto& w : windows())
    if (w.title == title) return true;
  return false;
}

void screen::click(int x, int y) const {
  (void)run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, on(*this));
}

void screen::type(const std::string& text) const {
  (void)run({"xdotool", "type", "--delay", "20", text}, on(*this));
}

void screen::key(const std::string& keys) const {
  (void)run({"xdotool", "key", keys}, on(*this));
}

void screen::keyTo(const std::string& windowId, const std::string& keys) const {
  (void)run({"xdotool", "windowfocus", "--sync", windowId, "key", keys}, on(*this));
}

void screen::shoot(const std::string& pngPath) const {
  (void)run({"import", "-window", "root", pngPath}, on(*this));
}

void screen::shootWindow(const std::string& windowId, const std::string& pngPath) const {
  (void)run({"import", "-window", windowId, pngPath}, on(*this));
}

}  // namespace ferrow::bed
