#pragma once
// The permission guide as Linux needs it: one row per thing the app depends on — background
// clipboard access, the local network through the firewall, a writable receiving folder, global
// shortcuts — each with its status, hint and action; and the first-start marker.
#include <array>
#include <bitset>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrow {

enum class guideTone { neutral, good, attention };
enum class guideAction {
  none,
  testClipboard,  // read plain text once, to show it works
  chooseFolder,   // the receiving settings
  refresh,        // look again (after the user changed the firewall)
  checkNetwork,   // the network check: why another computer is not seen
};
enum class firewallTool { none, ufw, firewalld };
enum class shortcutState { available, taken, unsupported };

struct guideState {
  bool backgroundClipboard = true;  // X11, a Wayland compositor with data-control, or GNOME's XWayland
  std::string route;                // how the clipboard is reached, as the user reads it; empty: unnamed
  std::string backgroundNeeds;      // what background sync needs when it does not work; empty: the usual
  std::string textResult;           // the last clipboard test's message; empty when none
  bool textOK = false;
  firewallTool firewall = firewallTool::none;
  bool stopped = false;       // syncing is paused
  bool connectedLAN = false;  // some computer is connected directly over the LAN
  std::string inbox;          // the receiving folder
  bool inboxWritable = false;
  shortcutState shortcuts = shortcutState::available;
};

struct guideRow {
  std::string title, status, hint, button;  // shown as they are (translated)
  guideTone tone = guideTone::neutral;
  guideAction action = guideAction::none;
};

std::array<guideRow, 4> rows(const guideState& s);

// The command that opens the app's ports with the active firewall tool; empty for none.
std::string firewallCommand(firewallTool t);
// Which firewall tool is active under root ("/" on the system): ufw with ENABLED=yes in
// etc/ufw/ufw.conf, or firewalld with its run/firewalld/ state folder.
firewallTool activeFirewall(const std::filesystem::path& root = "/");
// Whether folder, or the nearest existing folder above it, can be written by this user.
bool writableFolder(const std::filesystem::path& folder);

// The rows, by their place in rows(), that do not ask for attention in the system's state s. What
// comes and goes by itself is left out: a clipboard test's result, a computer connected on the LAN.
using guideWorking = std::bitset<4>;
guideWorking working(const guideState& s);

// The marker ends the first start and keeps what worked when the guide last looked, so that it
// opens by itself again only when one of those stops working: "ok", then one line per working row.
inline constexpr std::string_view firstStartMarker = "finder-check-115";
// True until the marker is in the configuration folder.
bool firstStart(const std::filesystem::path& config);
// What the marker says worked; nullopt without a marker. A marker of an older version names no row.
std::optional<guideWorking> readFirstStartMarker(const std::filesystem::path& config);
// Writes the marker (mode 0600), replacing what it said.
bool writeFirstStartMarker(const std::filesystem::path& config, guideWorking worked = {});

}  // namespace ferrow
