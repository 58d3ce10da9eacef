#include "tests/system/notices.h"

#include <poll.h>

namespace ferrow::bed {

result<std::unique_ptr<noticeWatch>> noticeWatch::start(computer& c) {
  auto server = c.startHelper({FERROW_NOTIFYD});
  if (!server) return server.err();
  return std::unique_ptr<noticeWatch>(new noticeWatch(std::move(*server)));
}

// Polls with no timeout, so it does not wait for output. A line cut off by a read stays in
// partial_ until a later call completes it.
const std::vector<notice>& noticeWatch::shown() {
  for (;;) {
    pollfd p{server_->outFd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    auto n = server_->readOut(buf, sizeof buf);
    if (!n || *n == 0) break;
    partial_.append(buf, *n);
  }
  for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
    std::string line = partial_.substr(0, end);
    partial_.erase(0, end + 1);
    auto tab = line.find('\t');
    shown_.push_back({line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)});
  }
  return shown_;
}

// Notifications from before the call count as well.
bool noticeWatch::shows(const std::string& title, const std::string& text, steady::duration within) {
  return waitFor(
      [&] {
        for (const auto& n : shown())
          if (n.title == title && n.text == text) return true;
        return false;
      },
      within);
}

}  // namespace ferrow::bed
