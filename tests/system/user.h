#pragma once
// What the user of a simulated computer does with Ferrow: the pairing dialogs, copying and
// pasting, sending files directly. Each step waits as a user would for the screen to change, up to a limit,
// and says what it did not find.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
inline constexpr const char* transfersTab = "文件直传";
// The title of direct send's file panel and of its notifications.
inline constexpr const char* sendFilesTitle = "文件直传";
inline constexpr const char* sendToTitle = "发送到设备";
inline constexpr const char* incomingTitle = "接收文件？";
inline constexpr const char* saveButton = "保存";
inline constexpr const char* cancelTransferButton = "取消传输";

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
// The whole user-requested pairing: a dials b by address (its LAN address unless given), both
// compare and allow; returns the code both showed once each side shows the session.
result<std::string> pair(computer& a, computer& b, const std::string& address = {});
// Whether the computer shows this many sessions within the time.
bool showsSessions(computer& c, int n, steady::duration within);

// Copies text on from and waits until the clipboard of to holds it; the time from the copy.
result<steady::duration> carry(computer& from, computer& to, const std::string& text,
                               steady::duration within);
// A text that no earlier copy of the run used.
std::string freshText(const std::string& what);

// The routes as the device dialog names them.
inline constexpr const char* onLAN = "局域网";
inline constexpr const char* onTailnet = "系统 Tailscale";

// Whether the device dialog shows a connected computer at the address (its session's path) over
// the route, opening it afresh until it does or the time is up. A nearby computer's row names
// where it was heard instead ("局域网发现").
bool devicesShow(computer& c, const std::string& address, const std::string& route, steady::duration within);

// The showing control of the role whose name starts with the text (in the window, when given).
std::optional<control> findStarting(const computer& c, const std::string& role, const std::string& text,
                                    const std::string& window = {});
// Clicks that control; false when it does not show.
bool clickStarting(computer& c, const std::string& role, const std::string& text,
                   const std::string& window = {});
// Every showing control with a name, a line each, for a failure's message.
std::string shownControls(const computer& c);
// Brings up a page of the main window by its tab.
result<void> openTab(computer& c, const std::string& tab);

// "Ferrow --send paths…" on c, as the file managers' "Send with Ferrow" runs it; waits until that
// copy has handed the paths to the running Ferrow and ended.
result<void> sendWithFerrow(computer& c, const std::vector<std::filesystem::path>& paths);
// In the open file panel titled title: goes to folder and chooses the items of it named, as a
// user types them into the panel's name field.
result<void> chooseInPanel(computer& c, const std::string& title, const std::filesystem::path& folder,
                           const std::vector<std::string>& items);
// In the send dialog, once it shows (a Ferrow just started waits for its connections first):
// checks that the computer whose name is to is the one its list reads, and presses "确认发送".
result<void> confirmSend(computer& c, const std::string& to);
// Answers the question about incoming files with a button ("保存" or "取消") once it shows; what
// the question said.
result<std::string> answerIncoming(computer& c, const std::string& button, steady::duration within);
// Selects the task list's row and presses "取消传输".
result<void> cancelTask(computer& c, const control& row);
// The task list's row of the parcel named name, to or from the computer named peer, once it shows
// state (the transfers page must show); nullopt when it did not within the time.
std::optional<control> taskRow(computer& c, const std::string& peer, const std::string& name,
                               const std::string& state, steady::duration within);

}  // namespace ferrow::bed
