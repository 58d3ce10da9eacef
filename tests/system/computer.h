#pragma once
// One simulated computer: a network namespace on the bed's LAN, its own X display and desktop
// session (D-Bus with accessibility on), its own home and configuration folder, and the real
// Ferrow running there as its user started it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tests/system/access.h"
#include "tests/system/lan.h"
#include "tests/system/run.h"
#include "tests/system/screen.h"
#include "tests/system/waylanddesk.h"

namespace ferrow::bed {

// The system folders of a computer's PATH.
inline constexpr const char* systemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The app's title word, which starts the title of each of its windows.
inline constexpr const char* appTitle = "青岚";

class computer {
 public:
  // dir is the computer's own folder (home, session sockets, logs); app is the built Ferrow.
  static result<std::unique_ptr<computer>> make(lan& net, const std::string& name, int host,
                                                const std::filesystem::path& dir,
                                                const std::filesystem::path& app);
  ~computer();
  computer(const computer&) = delete;
  computer& operator=(const computer&) = delete;

  const std::string name;
  const std::string ip;
  screen& desk() { return *screen_; }
  // Makes the desktop the app starts on Wayland: it gets this compositor and no X display (the
  // X server stays, for the record's picture only). Before start.
  void useWayland(std::unique_ptr<waylandDesk> desk) { wayland_ = std::move(desk); }
  // The Wayland desktop; null on X11.
  waylandDesk* wayland() { return wayland_.get(); }
  // Its host name, as the system reports it to Ferrow.
  std::string hostName() const { return "computer-" + name; }
  // $XDG_CONFIG_HOME/Quelmo.
  std::filesystem::path config() const;
  // The user's home folder.
  const std::filesystem::path& home() const { return home_; }

  // Sets a variable ("NAME=value") of the environment Ferrow starts with, replacing the bed's.
  void setEnv(const std::string& entry);
  // Its own folder.
  const std::filesystem::path& dir() const { return dir_; }
  // Its network namespace, named as ip-netns(8) knows it.
  const std::string& netns() const { return ns_; }
  // Puts the folder in place of the computer's folder target for the programs started after this
  // (the system's own folder stays untouched outside the computer).
  void mountOver(const std::filesystem::path& folder, const std::string& target);

  // The sync code as the first start would have saved it.
  result<void> setCode(const std::string& code);
  // The word its windows' titles start with, in the language the computer's Ferrow shows (appTitle
  // unless set).
  void expectTitle(const std::string& word) { title_ = word; }
  // Starts Ferrow and waits until its first window shows, also to a screen reader.
  result<void> start(const std::vector<std::string>& args = {});
  // Ends Ferrow as the session's end does (SIGTERM), killing it if it lingers.
  void stop();
  // Ends Ferrow at once, as a crash would (SIGKILL).
  void kill();
  bool running();
  // Sends the running Ferrow a signal (SIGSTOP and SIGCONT: a process the system held up).
  void signal(int number);
  // How the Ferrow that start began ended, once it ends within the time; nullopt while it runs.
  std::optional<exitStatus> ended(steady::duration within);
  // Starts one more copy of Ferrow as the user would (a second click on its icon, a login item),
  // without waiting for anything; its error output goes to the log named.
  result<std::unique_ptr<childProcess>> launch(const std::vector<std::string>& args,
                                               const std::string& log = "log.more") const;
  // Starts a program inside the computer as Ferrow starts (its namespaces, X socket folder and
  // environment, with env's entries on top); its error output goes to the log named.
  result<std::unique_ptr<childProcess>> startInside(const std::vector<std::string>& argv,
                                                    const std::string& log, childProcess::pipes io,
                                                    const std::vector<std::string>& env = {});
  // Ferrow shows its windows on a display the bed's screen does not show (XWayland): windows and
  // presses go through the screen reader.
  void readThroughScreenReader() { screenReaderOnly_ = true; }
  // Starts another program on this computer's desktop (its display and session bus) and waits
  // until it prints "ready".
  result<std::unique_ptr<childProcess>> startHelper(const std::vector<std::string>& argv);
  // What Ferrow wrote to its error output and the sanitizer reports, for the record.
  std::string log() const;
  std::string sanitizerReports() const;

  // What the user sees.
  std::vector<control> controls() const;
  std::vector<window> windows() const;
  bool hasWindow(const std::string& title) const;
  bool waitWindow(const std::string& title, steady::duration within) const;
  // The showing control of the role whose name is the text (in the window, when given); of several,
  // the one nearest its window's top level: a dialog's own button before a list row's button of
  // the same text.
  std::optional<control> find(const std::string& role, const std::string& name,
                              const std::string& window = {}) const;
  // Clicks the showing, enabled button with this text.
  bool press(const std::string& button, const std::string& window = {}) const;
  // The number of live sessions the app shows; nullopt when it shows none of its known forms.
  std::optional<int> sessions() const;

  // The device key: the SHA-256 of its certificate, 64 upper-case hexadecimal characters.
  result<std::string> deviceKey() const;

 private:
  computer(std::string n, std::string address) : name(std::move(n)), ip(std::move(address)) {}
  std::vector<std::string> environment() const;
  invocation inNamespace(const std::vector<std::string>& argv, const std::string& log) const;

  std::string ns_;
  std::vector<std::string> extraEnv_;
  std::vector<std::pair<std::string, std::string>> mounts_;  // folder, target
  std::filesystem::path dir_, home_, runtime_, app_;
  std::unique_ptr<screen> screen_;
  std::unique_ptr<waylandDesk> wayland_;
  bool screenReaderOnly_ = false;
  std::string title_ = appTitle;
  std::unique_ptr<childProcess> session_;  // the desktop session's D-Bus
  std::unique_ptr<accessBus> access_;
  std::unique_ptr<childProcess> ferrow_;
};

// The confirmation code both screens show for a pairing of the two device keys.
std::string expectedCode(const std::string& keyA, const std::string& keyB);

}  // namespace ferrow::bed
