#pragma once
// The two moments pairing needs the user: answering a question of a handshake or of a session
// with a computer of another Tailscale account, and starting a pairing from the add-device
// dialog. Main thread only; both run modally.
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/node.h"
#include "direct/members/members.h"
#include "direct/net/directnet.h"
#include "direct/pairing/handshake.h"
#include "direct/pairing/question.h"

namespace ferrow {

// Heights of the add-device accessory without and with the list of candidates, and the list's
// place: 2 below the accessory's top, 96 high, rows 54 high in a width of 438; the address field
// follows it.
inline constexpr int addDeviceHeight = 36;
inline constexpr int addDeviceListHeight = 138;
inline constexpr int candidateListTop = 2;
inline constexpr int candidateListHeight = 96;
inline constexpr int candidateRowWidth = 438;
inline constexpr int candidateRowHeight = 54;

// Approvals of computers of other Tailscale accounts. An approval file ("trusted-" and the
// lower-case SHA-256 of the sync code, ":" and the computer's ID, content "ok", mode 0600) approves
// that computer for good under that code; a computer declined in this run is not asked again.
struct accountApprovals {
  std::filesystem::path folder;    // the configuration folder
  std::string code;                // the sync code
  std::set<std::string> declined;  // approval-file paths

  std::filesystem::path file(const node& n) const;
};

// What the dialogs reach of the app instance.
struct pairingDialogs {
  std::atomic<bool>& paused;
  accountApprovals approvals;
  directNet* d = nullptr;             // none when the identity could not be loaded
  pairingService* pairing = nullptr;  // d's handshake; set together with d
  memberQuery members;                // how the VPN tools are asked
  std::function<void()> firstPage;    // returns the main window to its first page
  // The name the user gave a computer; empty (or no hook): none, the computer's own name is shown.
  std::function<std::string(const node&)> givenName;
};

// The user's decision on a question: a direct pairing shows the confirmation code, any other node
// is a computer of another account (approved by its file, refused when declined in this run).
// False while sync is paused.
bool answer(pairingDialogs& ui, const question& q);

// The add-device dialog: discovered computers and a field for an address, until the user pairs,
// picks a computer or cancels.
void addDevice(pairingDialogs& ui);

}  // namespace ferrow
