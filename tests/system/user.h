#pragma once
// What the user of a simulated computer does with Ferrow: the pairing dialogs, copying and
// pasting. Each step waits as a user would for the screen to change, up to a limit, and says what
// it did not find.
#include <string>

#include "base/error.h"
#include "tests/system/computer.h"

namespace ferrow::bed {

inline constexpr const char* addDeviceTitle = "添加设备";
inline constexpr const char* addDeviceButton = "添加设备…";
inline constexpr const char* confirmTitle = "青岚 · 配对确认";
inline constexpr const char* pairButton = "配对";
inline constexpr const char* refreshButton = "刷新";
inline constexpr const char* cancelButton = "取消";
inline constexpr const char* allowButton = "允许";
inline constexpr const char* declineButton = "拒绝";

// Opens the add-device dialog from the app's window (or the home window of the tray's items).
result<void> openAddDevice(computer& c);
// In the open add-device dialog: types the address into its field and presses "配对".
result<void> dialAddress(computer& c, const std::string& address);
// Whether the open add-device dialog lists a computer at this address; presses "刷新" until it
// does or the time is up.
bool listsCandidate(computer& c, const std::string& address, steady::time_point until);
// The 12-character code of the confirmation dialog, once it shows.
result<std::string> shownCode(computer& c, steady::duration within);
// Presses a button of the confirmation dialog.
result<void> answer(computer& c, const std::string& button);
// The whole user-requested pairing: a dials b by address, both compare and allow; returns the
// code both showed once each side shows the session.
result<std::string> pair(computer& a, computer& b);
// Whether the computer shows this many sessions within the time.
bool showsSessions(computer& c, int n, steady::duration within);

// Copies text on from and waits until the clipboard of to holds it; the time from the copy.
result<steady::duration> carry(computer& from, computer& to, const std::string& text,
                               steady::duration within);
// A text that no earlier copy of the run used.
std::string freshText(const std::string& what);

}  // namespace ferrow::bed
