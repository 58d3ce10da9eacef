#pragma once
// What the desktop tests do as other applications: copy and paste with xclip, offer several
// targets at once or freeze with the test client.
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "platform/desktop.h"
#include "platform/qt/testing/child.h"

namespace ferrow {

// The image encoded in a file format Qt knows ("PNG", "BMP", "TIFF", …).
std::string encoded(const QImage& image, const char* format);
// Copies bytes under one target with xclip; true once the desktop saw exactly one change.
bool xclipCopy(desktop& d, const std::string& target, const std::string& bytes);
// What xclip pastes for a target; Qt's events keep running meanwhile so this app can answer.
std::string xclipPaste(const std::string& target);
// The test client in one of its modes (testing/x11client.cpp); none unless it printed "ready".
std::unique_ptr<child> x11Client(const std::vector<std::string>& args);
// x11Client("own" or "frozen", …), then waits until the desktop saw the change.
std::unique_ptr<child> offer(desktop& d, const std::string& mode, const std::vector<std::string>& targets);

}  // namespace ferrow
