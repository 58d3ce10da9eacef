#include "platform/qt/x11reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QString>

#include "platform/readplan.h"

namespace ferrow {

void repairText(clipboardContent& content) {
  auto it = content.data.find(textType);
  if (it == content.data.end()) return;
  auto& bytes = it->second;
  // Decoding and encoding again replaces invalid bytes with U+FFFD, so one bad byte can grow to
  // three.
  bytes = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString();
}

clipboardContent readBoard(board& b, std::int64_t change, const readPlan& plan) {
  auto content = followPlan(
      change, b.types(), plan, [&b](std::string_view type) { return b.data(type); },
      [&b] { return b.fileURLs(); });
  content.timedOut = b.stalled();
  repairText(content);
  return content;
}

x11Reader::x11Reader(const char* display, imageCodec codec, finished done)
    : link_(std::make_unique<x11Link>(display)), codec_(std::move(codec)), done_(std::move(done)) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!link_->ok() || wake_ < 0) return;
  source_ = std::make_unique<x11Selection>(*link_, wake_);
  thread_ = std::jthread([this] { run(); });
}

x11Reader::~x11Reader() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    interrupt();
  }
  cv_.notify_all();
  // The thread uses wake_ and source_, so it must have ended before either goes away.
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) close(wake_);
}

void x11Reader::interrupt() {
  uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void x11Reader::start(std::uint64_t serial, std::int64_t change, readPlan plan) {
  {
    std::lock_guard lock(mu_);
    // Overwrites a job still waiting, which then never reaches done_.
    next_ = job{serial, change, std::move(plan)};
    interrupt();
  }
  cv_.notify_all();
}

void x11Reader::cancel() {
  std::lock_guard lock(mu_);
  next_.reset();
  interrupt();
}

void x11Reader::run() {
  for (;;) {
    job j;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || next_.has_value(); });
      if (stopping_) return;
      j = std::move(*next_);
      next_.reset();
      // Taken with the job under the lock: a later start or cancel interrupts this read.
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    auto content = readRetrying(j);
    {
      std::lock_guard lock(mu_);
      if (stopping_ || next_) continue;
    }
    done_(j.serial, std::move(content));
  }
}

clipboardContent x11Reader::readRetrying(const job& j) {
  // An owner that serves one incremental transfer at a time (xclip) leaves a second reader
  // waiting past the deadline while it serves the first; the copy is still there afterwards.
  xcb_atom_t clipboard = link_->atom("CLIPBOARD");
  xcb_window_t owner = link_->selectionOwner(clipboard);
  for (int tried = 1;; ++tried) {
    board b(*source_, codec_);
    auto content = readBoard(b, j.change, j.plan);
    if (!content.timedOut || tried == readTries) return content;
    // A newer change or a cancel ends the waiting at once; a new owner is a new change.
    pollfd p{wake_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(readRetryGap.count())) != 0) return content;
    if (link_->selectionOwner(clipboard) != owner) return content;
  }
}

}  // namespace ferrow
