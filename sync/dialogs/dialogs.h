#pragma once
// The app's own dialogs, built with the view toolkit: the sync-code dialog, the language choice,
// the preferences and the clipboard history. Main thread only; each runs modally.
#include <functional>
#include <string>
#include <utility>

#include "sync/controller.h"

namespace ferrow {

// Size of the code field.
inline constexpr int codeFieldWidth = 260;
inline constexpr int codeFieldHeight = 26;
// Size of the language list.
inline constexpr int languageListWidth = 260;
inline constexpr int languageListHeight = 30;

// Asks for the four-digit code until one is entered: the code, or empty when cancelled. With an
// empty current code it shows the first-start form with a random proposal.
std::string codeDialog(const std::string& current);
// Lets the user choose the display language for the next start.
void pickLanguage(controller& c);
// The app-wide switches.
void preferences(controller& c);
// Browse, restore or clear the clipboard history.
void openHistory(controller& c);

// The controller's dialogs, as the toolkit builds them.
class toolkitDialogs : public appDialogs {
 public:
  // show brings up the home window, where there is one.
  explicit toolkitDialogs(controller& c, std::function<void()> show = {}) : c_(c), show_(std::move(show)) {}
  std::string codeDialog(const std::string& current) override { return ferrow::codeDialog(current); }
  void pickLanguage() override { ferrow::pickLanguage(c_); }
  void preferences() override { ferrow::preferences(c_); }
  void openHistory() override { ferrow::openHistory(c_); }
  void showWindow() override {
    if (show_) show_();
  }

 private:
  controller& c_;
  std::function<void()> show_;
};

}  // namespace ferrow
