/*
 * Plays the user at the desktop for the scenarios: reads a computer's accessible controls, clicks
 * and types into them, and waits with a limit for the window or control that should follow. Most
 * steps return an error that names the computer and often adds what it showed instead, so a failed
 * scenario explains itself. Pairing chains the small steps: open the dialog, dial, read the code
 * on both screens, answer on both, then wait for the session count. The transfer helpers likewise
 * expect the window they act on to appear within their limit.
 */
#include "tests/system/user.h"

#include <atomic>
#include <random>
#include <regex>

namespace ferrow::bed {
namespace {

// Besides filling failure messages, this text is what shownCode searches and what answerIncoming
// returns, so its format matters to both.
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

// A dialog that is already open counts as success, so callers need not know whether an earlier
// step left it there.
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
  // Selects whatever the field already holds, so that the typed address replaces it instead of
  // being added to it.
  c.desk().key("ctrl+a");
  c.desk().type(address);
  if (!c.press(pairButton, addDeviceTitle))
    return error{c.name + ": the add-device dialog has no button \"" + pairButton + "\"", {}, {}};
  return {};
}

// Looks at least once, even when until has passed, and presses refresh between looks. Text fields
// are left out, since an address typed there would otherwise pass for a discovered computer.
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
  // The code must be followed by white space inside the control's own name: shown puts "]"
  // directly after a name, and that would not match.
  static const std::regex code("确认码\\s+([0-9A-Za-z]{12})(\\s|$)");
  // The match points into seen, so seen has to outlive it and stay unchanged until the code is
  // copied out below.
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

// Returns once the dialog has gone, so nothing can be read from it afterwards.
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

// Computer a dials b, at b's LAN address when none is given. Neither may have another session,
// because the end of the pairing is a count of exactly one on both.
result<std::string> pair(computer& a, computer& b, const std::string& address) {
  if (auto r = openAddDevice(a); !r) return r.err();
  if (auto r = dialAddress(a, address.empty() ? b.ip : address); !r) return r.err();
  // Both codes are read before either side answers, as answering closes the dialog that shows
  // them.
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

// The count must be equal, not at least n; a computer that shows no count yet matches no number.
bool showsSessions(computer& c, int n, steady::duration within) {
  return waitFor([&] { return c.sessions() == n; }, within, 50ms);
}

// The text must not be on the receiver's clipboard already, or the wait ends at once and the time
// means nothing; freshText provides such texts. The time returned includes making the copy on the
// sender.
result<steady::duration> carry(computer& from, computer& to, const std::string& text,
                               steady::duration within) {
  auto t0 = steady::now();
  if (auto r = from.desk().copy(text); !r) return r.err();
  if (!waitFor([&] { return to.desk().paste() == text; }, within, 1ms))
    return error{"the text copied on " + from.name + " did not reach " + to.name, {}, {}};
  return steady::now() - t0;
}

bool devicesShow(computer& c, const std::string& address, const std::string& route, steady::duration within) {
  static const std::string title = "设备与传输";
  return waitFor(
      [&] {
        if (!c.hasWindow(title) && !(c.press("设备") && c.waitWindow(title, 5s))) return false;
        bool shown =
            // The route leads the connected row's path; the adapter, round trip and speed follow it.
            waitFor([&] { return findStarting(c, "label", address + "   ·   " + route, title).has_value(); },
                    1s);
        // Closed after each look, found or not, so the next round reads a newly opened window and
        // the caller gets the desktop back without it.
        c.desk().key("Escape");
        waitFor([&] { return !c.hasWindow(title); }, 3s);
        return shown;
      },
      within, 500ms);
}

// Takes the first showing control whose name begins with text, so changing details may follow it.
// An empty window means any window.
std::optional<control> findStarting(const computer& c, const std::string& role, const std::string& text,
                                    const std::string& window) {
  for (const auto& x : c.controls())
    if (x.showing && x.role == role && x.name.starts_with(text) && (window.empty() || x.window == window))
      return x;
  return std::nullopt;
}

bool clickStarting(computer& c, const std::string& role, const std::string& text, const std::string& window) {
  auto x = findStarting(c, role, text, window);
  // A control without width has no spot to click; false lets a caller such as openTab try again.
  if (!x || x->width <= 0) return false;
  c.desk().click(x->centreX(), x->centreY());
  return true;
}

std::string shownControls(const computer& c) {
  std::string out;
  for (const auto& x : c.controls())
    if (x.showing && !x.name.empty()) out += "\n  " + x.role + ": " + x.name;
  return out;
}

result<void> openTab(computer& c, const std::string& tab) {
  if (!waitFor([&] { return clickStarting(c, "page tab", tab); }, 3s))
    return error{c.name + ": Ferrow shows no tab \"" + tab + "\":" + shownControls(c), {}, {}};
  return {};
}

// Success means that the launched process ended well within 30 s, not that anything was
// transferred; the question in the send dialog is left to confirmSend.
result<void> sendWithFerrow(computer& c, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> args{"--send"};
  for (const auto& p : paths) args.push_back(p.string());
  auto more = c.launch(args, "log.send");
  if (!more) return more.err();
  auto status = (*more)->waitUntil(steady::now() + 30s);
  if (!status) return error{c.name + ": \"Ferrow --send\" did not end", {}, {}};
  if (!status->success())
    return error{c.name + ": \"Ferrow --send\" ended with " + std::to_string(status->code) + ", signal " +
                     std::to_string(status->signal),
                 {},
                 {}};
  return {};
}

result<void> chooseInPanel(computer& c, const std::string& title, const std::filesystem::path& folder,
                           const std::vector<std::string>& items) {
  if (!c.waitWindow(title, 10s)) return error{c.name + ": no panel \"" + title + "\" showed", {}, {}};
  std::optional<control> field;
  waitFor(
      [&] {
        field = findStarting(c, "text", "File name", title);
        return field.has_value();
      },
      3s);
  if (!field) return error{c.name + ": the panel has no name field: " + shown(c, title), {}, {}};
  c.desk().click(field->centreX(), field->centreY());
  c.desk().key("ctrl+a");
  // The folder is entered first, with its closing slash, so that the items can then be given by
  // bare name.
  c.desk().type(folder.string() + "/");
  c.desk().key("Return");
  std::string typed;
  // Each item is quoted and parted by a space, so several fit in one field: a.txt and b c.txt
  // become "a.txt" "b c.txt".
  for (const auto& item : items) typed += (typed.empty() ? "\"" : " \"") + item + "\"";
  c.desk().key("ctrl+a");
  c.desk().type(typed);
  // The first Return may only close the completion list that typing opened.
  if (!waitFor(
          [&] {
            c.desk().key("Return");
            return !c.waitWindow(title, 500ms);
          },
          10s))
    return error{c.name + ": the panel stayed open: " + shown(c, title), {}, {}};
  return {};
}

result<void> confirmSend(computer& c, const std::string& to) {
  if (!c.waitWindow(sendToTitle, 25s))
    return error{c.name + ": no window \"" + sendToTitle + "\" showed", {}, {}};
  // The separator ends the name: "a · " does not match an entry for a computer named ab.
  if (!waitFor([&] { return findStarting(c, "combo box", to + " · ", sendToTitle).has_value(); }, 3s))
    return error{c.name + ": the send dialog does not offer " + to + ": " + shown(c, sendToTitle), {}, {}};
  if (!c.press("确认发送", sendToTitle))
    return error{c.name + ": the send dialog has no button \"确认发送\"; its buttons: " + buttons(c), {}, {}};
  // Waits for the button to go, not the window, so the dialog itself may stay open.
  if (!waitFor([&] { return !c.find("push button", "确认发送"); }, 5s, 50ms))
    return error{c.name + ": the confirmation stayed after \"确认发送\"", {}, {}};
  return {};
}

result<std::string> answerIncoming(computer& c, const std::string& button, steady::duration within) {
  if (!c.waitWindow(incomingTitle, within))
    return error{c.name + ": no window \"" + incomingTitle + "\" showed", {}, {}};
  std::string said;
  waitFor(
      [&] {
        // Read before the button is pressed, because the question disappears with the answer and
        // its text is the result.
        said = shown(c, incomingTitle);
        return c.find("push button", button, incomingTitle).has_value();
      },
      3s);
  if (!c.press(button, incomingTitle))
    return error{c.name + ": the question has no button \"" + button + "\": " + said, {}, {}};
  if (!waitFor([&] { return !c.hasWindow(incomingTitle); }, 5s, 50ms))
    return error{c.name + ": the question stayed after \"" + button + "\"", {}, {}};
  return said;
}

// The click uses the position stored in row, so take the row from taskRow just before; if the list
// has moved since, the click lands elsewhere.
result<void> cancelTask(computer& c, const control& row) {
  c.desk().click(row.centreX(), row.centreY());
  if (!waitFor([&] { return c.press(cancelTransferButton); }, 5s))
    return error{c.name + ": no enabled button \"" + cancelTransferButton + "\": " + buttons(c), {}, {}};
  return {};
}

// Matches either direction, as the arrow is not part of the wanted text. The two spaces before the
// peer and the separator after the state keep longer names and states from matching; among several
// matching rows the last is returned.
std::optional<control> taskRow(computer& c, const std::string& peer, const std::string& name,
                               const std::string& state, steady::duration within) {
  // A row reads its two lines to a screen reader: "→  peer   ·   name state    ·    0.00 / 1.00 MiB".
  std::string wanted = "  " + peer + "   ·   " + name + " " + state + "    ·    ";
  std::optional<control> row;
  waitFor(
      [&] {
        for (const auto& x : c.controls())
          if (x.showing && x.role == "push button" && x.name.find(wanted) != std::string::npos) row = x;
        return row.has_value();
      },
      within);
  return row;
}

// The seed is drawn once per process and the counter grows with each call, so equal arguments
// still give different texts: with seed 7, "x" gives "x 7-0 · 青岚", then "x 7-1 · 青岚". The ending
// also puts non-ASCII characters into each copy.
std::string freshText(const std::string& what) {
  static std::atomic<int> n{0};
  static const unsigned seed = std::random_device{}();
  return what + " " + std::to_string(seed) + "-" + std::to_string(n++) + " · 青岚";
}

}  // namespace ferrow::bed
