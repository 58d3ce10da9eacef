#include "tests/system/user.h"

#include <atomic>
#include <random>
#include <regex>

namespace ferrow::bed {
namespace {

std::string shown(const computer& c, const std::string& window) {
  std::string all;
  for (const auto& x : c.controls())
    if (x.window == window && x.showing && !x.name.empty()) all += "[" + x.role + ": " + x.name + "] ";
  return all;
}

std::string buttons(const computer& c) {
  std::string all;
  for (const auto& x : c.controls())
    if (x.role == "push button" && x.showing) all += "[" + x.window + ": " + x.name + "] ";
  return all;
}

// The address as a whole word: 10.77.0.1 is not a match inside 10.77.0.11.
bool mentions(const std::string& text, const std::string& address) {
  std::string quoted = std::regex_replace(address, std::regex("\\."), "\\.");
  return std::regex_search(text, std::regex("(^|[^0-9.])" + quoted + "($|[^0-9])"));
}

}  // namespace

result<void> openAddDevice(computer& c) {
  if (c.hasWindow(addDeviceTitle)) return {};
  if (!waitFor([&] { return c.press(addDeviceButton); }, 3s))
    return error{
        c.name + ": Ferrow shows no button \"" + addDeviceButton + "\"; its buttons: " + buttons(c), {}, {}};
  if (!c.waitWindow(addDeviceTitle, 5s))
    return error{c.name + ": the add-device dialog did not open", {}, {}};
  return {};
}

result<void> dialAddress(computer& c, const std::string& address) {
  std::optional<control> field;
  waitFor(
      [&] {
        for (const auto& x : c.controls())
          if (x.window == addDeviceTitle && x.role == "text" && x.showing) field = x;
        return field.has_value();
      },
      3s);
  if (!field)
    return error{
        c.name + ": the add-device dialog has no address field: " + shown(c, addDeviceTitle), {}, {}};
  c.desk().click(field->centreX(), field->centreY());
  c.desk().key("ctrl+a");
  c.desk().type(address);
  if (!c.press(pairButton, addDeviceTitle))
    return error{c.name + ": the add-device dialog has no button \"" + pairButton + "\"", {}, {}};
  return {};
}

bool listsCandidate(computer& c, const std::string& address, steady::time_point until) {
  for (;;) {
    if (c.waitWindow(addDeviceTitle, 3s))
      for (const auto& x : c.controls())
        if (x.window == addDeviceTitle && x.showing && x.role != "text" && mentions(x.name, address))
          return true;
    if (steady::now() >= until) return false;
    std::this_thread::sleep_for(300ms);
    (void)c.press(refreshButton, addDeviceTitle);
    std::this_thread::sleep_for(200ms);
  }
}

result<std::string> shownCode(computer& c, steady::duration within) {
  if (!c.waitWindow(confirmTitle, within))
    return error{c.name + ": no window \"" + confirmTitle + "\" showed", {}, {}};
  static const std::regex code("确认码\\s+([0-9A-Za-z]{12})(\\s|$)");
  std::smatch m;
  std::string seen;
  waitFor(
      [&] {
        seen = shown(c, confirmTitle);
        return std::regex_search(seen, m, code);
      },
      3s);
  if (m.empty())
    return error{c.name + ": the confirmation dialog shows no 12-character code: " + seen, {}, {}};
  return m[1].str();
}

result<void> answer(computer& c, const std::string& button) {
  if (!c.press(button, confirmTitle))
    return error{
        c.name + ": the confirmation dialog has no button \"" + button + "\": " + shown(c, confirmTitle),
        {},
        {}};
  if (!waitFor([&] { return !c.hasWindow(confirmTitle); }, 5s, 50ms))
    return error{c.name + ": the confirmation dialog stayed after \"" + button + "\"", {}, {}};
  return {};
}

result<std::string> pair(computer& a, computer& b) {
  if (auto r = openAddDevice(a); !r) return r.err();
  if (auto r = dialAddress(a, b.ip); !r) return r.err();
  auto codeA = shownCode(a, 15s);
  if (!codeA) return codeA.err();
  auto codeB = shownCode(b, 15s);
  if (!codeB) return codeB.err();
  if (*codeA != *codeB)
    return error{"the screens show different codes: " + *codeA + " and " + *codeB, {}, {}};
  if (auto r = answer(b, allowButton); !r) return r.err();
  if (auto r = answer(a, allowButton); !r) return r.err();
  for (computer* c : {&a, &b})
    if (!showsSessions(*c, 1, 10s))
      return error{c->name + ": no session showed after both allowed (title shows " +
                       std::to_string(c->sessions().value_or(-1)) + ")",
                   {},
                   {}};
  return *codeA;
}

bool showsSessions(computer& c, int n, steady::duration within) {
  return waitFor([&] { return c.sessions() == n; }, within, 50ms);
}

result<steady::duration> carry(computer& from, computer& to, const std::string& text,
                               steady::duration within) {
  auto t0 = steady::now();
  if (auto r = from.desk().copy(text); !r) return r.err();
  if (!waitFor([&] { return to.desk().paste() == text; }, within, 1ms))
    return error{"the text copied on " + from.name + " did not reach " + to.name, {}, {}};
  return steady::now() - t0;
}

std::string freshText(const std::string& what) {
  static std::atomic<int> n{0};
  static const unsigned seed = std::random_device{}();
  return what + " " + std::to_string(seed) + "-" + std::to_string(n++) + " · 青岚";
}

}  // namespace ferrow::bed
