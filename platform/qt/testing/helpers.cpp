/*
 * Plays the other applications by running xclip or the test client as child processes, and judges
 * what the desktop saw by its change count. Qt's events must run while a result depends on this
 * process, so the waits for a change pump them.
 */
#include "platform/qt/testing/helpers.h"

#include <QBuffer>
#include <QCoreApplication>

#include "platform/qt/testing/session.h"

namespace ferrow {

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

using namespace std::chrono_literals;

bool xclipCopy(desktop& d, const std::string& target, const std::string& bytes) {
  auto before = d.changeCount();
  child xclip({"xclip", "-i", "-selection", "clipboard", "-t", target}, bytes, false);
  if (xclip.wait(10s) != 0) return false;
  // xclip forks and its background half takes the selection; give late notices time to show.
  if (!pumpUntil([&] { return d.changeCount() != before; }, 10s)) return false;
  pumpFor(150ms);
  // From a count of 5 only 6 passes; a second notice for the same copy would make it 7.
  return d.changeCount() == before + 1;
}

std::string xclipPaste(const std::string& target) {
  child xclip({"xclip", "-o", "-selection", "clipboard", "-t", target});
  // When this app owns the clipboard, it answers xclip from this very thread; without the idle
  // call both would wait until the timeout.
  auto status = xclip.wait(10s, [] { QCoreApplication::processEvents(); });
  return status == 0 ? xclip.output() : "(xclip failed)";
}

std::unique_ptr<child> x11Client(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FERROW_X11_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  auto c = std::make_unique<child>(argv);
  // Returning here destroys the child object, which also stops the client.
  if (c->readLine(10s) != "ready") return nullptr;
  return c;
}

std::unique_ptr<child> offer(desktop& d, const std::string& mode, const std::vector<std::string>& targets) {
  // Taken before the client starts, so that its change can't already be part of the starting
  // count.
  auto before = d.changeCount();
  std::vector<std::string> args{mode};
  args.insert(args.end(), targets.begin(), targets.end());
  auto c = x11Client(args);
  if (!c || !pumpUntil([&] { return d.changeCount() != before; }, 10s)) return nullptr;
  return c;
}

}  // namespace ferrow
