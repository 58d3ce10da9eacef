/*
 * Runs a headless sway for one simulated computer and works its clipboard through wl-copy and
 * wl-paste. start checks that the programs are there before it launches the compositor. copy,
 * paste and types each run one short program whose environment, built by env, points at that
 * compositor's socket, so the socket is all that ties them together.
 */
#include "tests/system/waylanddesk.h"

#include <sstream>
#include <stdexcept>

#include "base/process.h"
#include "platform/wayland/testing/sway.h"
#include "tests/system/run.h"

namespace ferrow::bed {

result<std::unique_ptr<waylandDesk>> waylandDesk::start() {
  if (!headlessSway::installed()) return error{"sway is not installed (scripts/install-deps)", {}, {}};
  if (program("wl-copy").empty())
    return error{"wl-clipboard is not installed (scripts/install-deps)", {}, {}};
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<waylandDesk> d(new waylandDesk());
  try {
    d->sway_ = std::make_unique<headlessSway>();
  } catch (const std::exception& e) {
    return error{e.what(), {}, {}};
  }
  return d;
}

// Defined here because the header only declares headlessSway, and unique_ptr needs the whole type
// to delete it.
waylandDesk::~waylandDesk() = default;

const std::string& waylandDesk::socket() const {
  return sway_->socket();
}

std::vector<std::string> waylandDesk::env() const {
  return withEnv(currentEnvironment(), {"WAYLAND_DISPLAY=" + socket(), "DISPLAY="});
}

result<void> waylandDesk::copy(const std::string& data, const std::vector<std::string>& args) {
  invocation call;
  call.argv = {program("wl-copy").string()};
  call.argv.insert(call.argv.end(), args.begin(), args.end());
  call.env = env();
  auto c = childProcess::start(call, {.in = true, .out = false});
  if (!c) return c.err();
  if (auto w = (*c)->writeIn(data); !w) return w.err();
  (*c)->closeIn();
  // wl-copy reads everything, then leaves a copy of itself in the background to serve the offer.
  auto st = (*c)->waitUntil(steady::now() + 5s);
  if (!st || !st->success()) return error{"wl-copy could not copy", {}, {}};
  // The exit status alone does not show that the compositor has the offer, so it is asked for its
  // types.
  if (!waitFor([&] { return !types().empty(); }, 2s, 2ms)) return error{"wl-copy took no selection", {}, {}};
  return {};
}

std::optional<std::string> waylandDesk::paste(const std::string& type) const {
  captureRequest request;
  // Without --no-newline wl-paste may end text with a line break that was never copied.
  request.program.argv = {program("wl-paste").string(), "--no-newline", "--type", type};
  request.program.env = env();
  request.timeLimit = 6s;
  auto c = runCaptured(request);
  if (!c || !c->ok()) return std::nullopt;
  return std::move(c->out);
}

std::vector<std::string> waylandDesk::types() const {
  captureRequest request;
  request.program.argv = {program("wl-paste").string(), "--list-types"};
  request.program.env = env();
  request.timeLimit = 6s;
  std::vector<std::string> t;
  auto c = runCaptured(request);
  // A failed run gives an empty list, which copy's wait takes as not yet and asks again.
  if (!c || !c->ok()) return t;
  std::istringstream in(c->out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) t.push_back(line);
  return t;
}

}  // namespace ferrow::bed
