#pragma once
// One computer's desktop: an Xvfb server on a display number of its own, and what a user does on
// it: copy and paste through the CLIPBOARD selection (xclip), look at windows, click and type
// (xdotool), take a picture of the screen (ImageMagick).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace ferrow::bed {

struct window {
  std::string id;
  std::string title;
};

class screen {
 public:
  // Starts Xvfb (outside every namespace, so display numbers cannot clash) on a free display.
  static result<std::unique_ptr<screen>> start();
  ~screen();
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  int number() const { return number_; }
  std::string display() const { return ":" + std::to_string(number_); }
  // The server's socket in the file system, which clients in other network namespaces use (the
  // abstract socket that clients here use first exists per network namespace).
  std::string socketPath() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }

  // Puts data on the clipboard as a program would that copies and stays running: xclip keeps
  // the selection until another program takes it.
  result<void> copy(const std::string& data, const std::string& type = "UTF8_STRING");
  // The clipboard's content of the given type; nullopt when it has none or the paste takes longer
  // than the time (a frozen owner makes every query wait 5 s).
  std::optional<std::string> paste(const std::string& type = "UTF8_STRING",
                                   std::chrono::milliseconds within = std::chrono::seconds(6)) const;
  // The types the clipboard offers; empty when it is empty.
  std::vector<std::string> types() const;

  // The titles of the mapped windows.
  std::vector<window> windows() const;
  bool hasWindow(const std::string& title) const;
  void click(int x, int y) const;
  void type(const std::string& text) const;
  void key(const std::string& keys) const;
  // Keys pressed with the window given by its id focused.
  void keyTo(const std::string& windowId, const std::string& keys) const;
  // A picture of the whole screen, for the record of a failed run.
  void shoot(const std::string& pngPath) const;
  // A picture of one window by its id.
  void shootWindow(const std::string& windowId, const std::string& pngPath) const;

 private:
  screen() = default;
  std::unique_ptr<childProcess> server_;
  int number_ = -1;
};

}  // namespace ferrow::bed
