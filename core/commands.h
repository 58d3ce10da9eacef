#pragma once
// What the user can ask of the app from its menus and buttons, and the main window's pages: named
// here, low enough for the direct-send panels and the app to share them.
#include <cstddef>

namespace ferrow {

// A menu item or button. The values are the tags the view toolkit carries on its buttons.
enum class command : int {
  status = 0,
  pause = 1,
  code = 2,
  permissions = 3,
  pasteFolder = 4,
  chooseSource = 5,
  quit = 6,
  window = 7,
  activity = 8,
  addDevice = 9,
  language = 10,
  localOnly = 11,
  devices = 12,
  history = 13,
  preferences = 14,
  remote = 15,
  sendFiles = 16,
  transfers = 17,
  receiving = 18,
  manageTransfers = 19,
  overview = 20,
  connections = 21,
  update = 23,
  checkNetwork = 24,
  // The main window's own.
  settingsMenu = 30,
  sendFolder = 31,
  cancelTransfer = 32,
  openFolder = 33,
  clearTransfers = 34,
  copyLog = 35,
  clearLog = 36,
  older = 37,
  newer = 38,
  transferRow = 39,  // the first of transferRows, one per row of the transfers page
};

// The rows of the transfers page, each selected by its own command.
inline constexpr int transferRows = 4;
inline constexpr command transferRowCommand(int row) {
  return static_cast<command>(static_cast<int>(command::transferRow) + row);
}
// The row a command selects, or -1 when it selects none.
inline constexpr int transferRowOf(command c) {
  int row = static_cast<int>(c) - static_cast<int>(command::transferRow);
  return row >= 0 && row < transferRows ? row : -1;
}

// The main window's pages, in the order of their tabs.
enum class windowPage : int { overview, transfers, connections, activity };
inline constexpr std::size_t windowPageCount = 4;
inline constexpr windowPage windowPages[windowPageCount] = {windowPage::overview, windowPage::transfers,
                                                            windowPage::connections, windowPage::activity};

}  // namespace ferrow
