#pragma once
// The app's own dialogs, built with the view toolkit: the sync-code dialog, the language choice,
// the preferences and the clipboard history; and the pairing dialogs of direct networking. Main
// thread only; each runs modally.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/controller.h"
#include "app/dialogs/devices.h"
#include "direct/dialogs/network_check.h"
#include "direct/dialogs/network_panel.h"
#include "direct/dialogs/pairing_dialogs.h"
#include "guide/dialogs/permission_guide.h"

namespace ferrow {

// Size of the code field.
inline constexpr int codeFieldWidth = 260;
inline constexpr int codeFieldHeight = 26;
// Size of the language list.
inline constexpr int languageListWidth = 260;
inline constexpr int languageListHeight = 30;

// Asks for the four-digit code until one is entered: the code, or empty when cancelled. With an
// empty current code it shows the first-start form proposing firstProposal, else a random code.
std::string codeDialog(const std::string& current, const std::string& firstProposal = {});
// Lets the user choose the display language, written for the next start and applied at once; true
// when it changed.
bool pickLanguage(controller& c);
// The app-wide switches.
void preferences(controller& c);
// Browse, restore or clear the clipboard history.
void openHistory(controller& c);

// The controller's dialogs, as the toolkit builds them.
class toolkitDialogs : public appDialogs {
 public:
  // window is the home window the dialogs bring up, home its widget, which the permission guide
  // opens over. Made once the sync code is known: the approvals of other accounts hold under
  // that code.
  toolkitDialogs(controller& c, windowView& window, std::function<QWidget*()> home = {})
      : c_(c), window_(window), home_(std::move(home)), pairing_{c.paused, {c.folder, c.code, {}}} {
    // Before a pairing starts from a dialog.
    pairing_.firstPage = [&window] {
      window.showWindow();
      window.page(windowPage::overview);
    };
    pairing_.givenName = [&c](const node& n) { return givenName(*c.settings.get(), n); };
  }
  std::string codeDialog(const std::string& current) override { return ferrow::codeDialog(current); }
  void pickLanguage() override {
    if (ferrow::pickLanguage(c_) && guide_) retranslatePermissionGuide(*guide_);
  }
  void preferences() override { ferrow::preferences(c_); }
  void openHistory() override { ferrow::openHistory(c_); }
  void showWindow() override { window_.showWindow(); }
  bool answer(const question& q) override { return ferrow::answer(pairingUI(), q); }
  void addDevice() override { ferrow::addDevice(pairingUI()); }
  void parcelPrefs() override { ferrow::parcelPrefs(*c_.parcelUI); }
  void showPermissionGuide(bool firstStart) override { ferrow::showPermissionGuide(guide(), firstStart); }
  void permissionTick() override { ferrow::permissionTick(guide()); }
  void manageDevices() override {
    ferrow::manageDevices(c_, pairingUI(), {pairing_.firstPage, [this](const desktopSettings& s) {
                                              return c_.parcelUI->host.inbox(s);
                                            }});
  }
  void networkPanel() override;
  void networkCheck() override { ferrow::networkCheck(pairingUI()); }

 private:
  // Direct networking as it stands: it starts after the dialogs exist, or never.
  pairingDialogs& pairingUI() {
    pairing_.d = c_.direct.get();
    pairing_.pairing = c_.pairing.get();
    pairing_.members = c_.directOptions.members;
    return pairing_;
  }

  // Built the first time it is shown.
  permissionGuide& guide();

  controller& c_;
  windowView& window_;
  std::function<QWidget*()> home_;  // made again when the language changes
  pairingDialogs pairing_;          // keeps the approvals declined in this run
  std::unique_ptr<permissionGuide> guide_;
};

}  // namespace ferrow
