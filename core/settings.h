#pragma once
// The user's choices ("desktop.json"), the per-device rules that every part asks before it sends
// to or accepts from another computer, and the naming helpers used wherever a computer is shown.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/node.h"

namespace ferrow {

// A computer without a rule behaves as if it had this all-defaults rule.
struct deviceRule {
  std::string Name;          // name as last seen (note)
  std::string Group;         // group given by the user
  std::string Alias;         // transport-independent key (alias)
  std::string Route;         // route key as last seen
  std::string CustomName;    // display name given by the user; wins over everything
  std::string LastIP;        // address as last seen
  std::string DeviceKey;     // device key as last seen
  int64_t Mode = 0;          // modeBoth .. modeBlocked
  bool Reconfirm = false;    // next connection must be confirmed again; cleared by note
  bool AutoReceive = false;  // accept parcels without asking

  bool operator==(const deviceRule&) const = default;
};

// Values of deviceRule::Mode, as stored in the file.
inline constexpr int64_t modeBoth = 0;
inline constexpr int64_t modeSendOnly = 1;     // nothing is accepted from it
inline constexpr int64_t modeReceiveOnly = 2;  // nothing is sent to it
inline constexpr int64_t modeBlocked = 3;

struct desktopSettings {
  std::map<std::string, deviceRule> Devices;  // by node ID; std::map keeps byte order for the file
  std::string Active;    // active group: only computers of this group (letter case ignored)
  std::string Source;    // accept clips and files only from this ID
  std::string Excluded;  // bundle identifiers whose changes stay here
  bool History = false;
  bool Shortcut = false;
  bool Paused = false;
  // Off for a file without the member, written while the lanes were off by default; a
  // configuration folder without a file starts with newDesktop().
  bool Dual = false;
  bool DisableDelivery = false;
  bool OpenFolder = false;
  bool QuietDelivery = false;
  std::string Inbox;  // parcel folder; empty for the default

  bool operator==(const desktopSettings&) const = default;
};

inline constexpr std::string_view desktopFile = "desktop.json";
// A settings file above this is not ours; refused before it is read into memory.
inline constexpr std::size_t desktopFileLimit = 16 << 20;

// The settings a configuration folder without a file starts with: those of a record made afresh,
// with the lanes on.
desktopSettings newDesktop();
// The settings of the configuration folder; newDesktop() when there is no file. Errors: "desktop.json"
// (unreadable, undecodable, null) and "mode" (a rule's Mode outside 0..3). Never writes.
result<desktopSettings> readDesktop(const std::filesystem::path& folder);
result<desktopSettings> decodeDesktop(std::string_view bytes);
// The file's bytes: compact, members in field order, every member present, rules in key byte order.
std::string encodeDesktop(const desktopSettings& s);
// Writes "desktop.json" atomically; the old file stays intact on failure.
result<void> save(const desktopSettings& s, const std::filesystem::path& folder);

// The current settings of one app instance. Readers on any thread take a snapshot; the main thread
// publishes a saved copy. Published records are never changed, so snapshots need no lock; the
// lock only guards the swap of the pointer.
class settingsRef {
 public:
  settingsRef();
  // Never null: all defaults until something is published.
  std::shared_ptr<const desktopSettings> get() const;
  // nullptr goes back to the defaults.
  void publish(std::shared_ptr<const desktopSettings> s);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const desktopSettings> current_;  // guarded by mu_
};

enum class direction { send, receive };

bool allow(const desktopSettings& s, direction d, const node& n);
bool blocked(const desktopSettings& s, const node& n);
// The same computer's key whether reached directly (its Tailscale tag) or through the system Tailscale.
std::string alias(const node& n);
// Refreshes the rule of a connected computer from what was seen of it; true when it changed.
bool note(desktopSettings& s, const node& n);
// The rule note would store, or none when note would change nothing.
std::optional<deviceRule> noted(const desktopSettings& s, const node& n);
// The name the user gave a computer: its rule's CustomName, else that of a rule of the same computer
// under another identity (the same alias); empty when none.
std::string givenName(const desktopSettings& s, const node& n);
// The name shown for a computer.
std::string display(const desktopSettings& s, const node& n);
// "embedded", "tailscale", "ip/" + connection class, or "ip".
std::string routeKey(const node& n);
std::string routeText(std::string_view key);
inline std::string route(const node& n) {
  return routeText(routeKey(n));
}
// "display · address · route · ID prefix", for the direct-send panels.
std::string target(const desktopSettings& s, const node& n);
// Rule keys for the device dialog: live ones first, then by shown name; plain duplicates of a
// listed device key left out.
std::vector<std::string> visibleIDs(const desktopSettings& s, const std::set<std::string>& liveIDs);
// Whether clipboard changes of the application with this bundle identifier stay here. An empty
// identifier (unknown front application) counts as excluded whenever the list names anything.
bool excludes(const desktopSettings& s, std::string_view bundleId);

// The four mode names in Mode order, in the current language.
std::array<std::string, 4> modes();

}  // namespace ferrow
