#include "network/io/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ferrow::embedded {

struct context::hook::entry {
  std::mutex m;
  bool active = true;
  std::function<void()> f;
};

struct context::state {
  std::mutex m;
  std::atomic<bool> cancelled{false};
  clock::time_point deadline = clock::time_point::max();
  int efd = -1;
  std::shared_ptr<state> parent;  // keeps the chain alive for its deadline
  std::vector<std::weak_ptr<state>> children;
  std::vector<std::weak_ptr<hook::entry>> hooks;

  state() {
    efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) throw std::runtime_error("eventfd");
  }
  ~state() { ::close(efd); }

  void cancel() {
    std::vector<std::weak_ptr<state>> below;
    std::vector<std::weak_ptr<hook::entry>> run;
    {
      std::lock_guard lock(m);
      if (cancelled.exchange(true)) return;
      uint64_t one = 1;
      (void)!::write(efd, &one, sizeof one);
      below.swap(children);
      run.swap(hooks);
    }
    for (auto& w : below)
      if (auto c = w.lock()) c->cancel();
    for (auto& w : run) {
      auto e = w.lock();
      if (!e) continue;
      std::lock_guard lock(e->m);
      if (e->active) e->f();
      e->active = false;
    }
  }
};

context::context() : s_(std::make_shared<state>()) {}

context context::child() const {
  auto c = std::make_shared<state>();
  c->deadline = s_->deadline;
  c->parent = s_;
  bool dead;
  {
    std::lock_guard lock(s_->m);
    dead = s_->cancelled;
    if (!dead) {
      std::erase_if(s_->children, [](const std::weak_ptr<state>& w) { return w.expired(); });
      s_->children.push_back(c);
    }
  }
  if (dead) c->cancel();
  return context(c);
}

context context::within(clock::duration limit) const {
  context c = child();
  auto now = clock::now();
  // Saturating: a limit past the end of the clock means no limit of its own.
  if (limit < clock::time_point::max() - now) c.s_->deadline = std::min(c.s_->deadline, now + limit);
  return c;
}

void context::cancel() const {
  s_->cancel();
}

bool context::cancelled() const {
  return s_->cancelled || clock::now() >= s_->deadline;
}

clock::time_point context::deadline() const {
  return s_->deadline;
}

int context::fd() const {
  return s_->efd;
}

int context::pollMillis(clock::time_point until) const {
  until = std::min(until, s_->deadline);
  if (until == clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool context::sleep(clock::duration d) const {
  auto until = clock::now() + d;
  while (!cancelled()) {
    if (clock::now() >= until) return true;
    pollfd pf{fd(), POLLIN, 0};
    int r = ::poll(&pf, 1, pollMillis(until));
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

context::hook& context::hook::operator=(hook&& o) noexcept {
  if (this != &o) {
    hook old(std::move(*this));
    e_ = std::move(o.e_);
  }
  return *this;
}

context::hook::~hook() {
  if (!e_) return;
  std::lock_guard lock(e_->m);
  e_->active = false;
}

context::hook context::onCancel(std::function<void()> f) const {
  hook h;
  h.e_ = std::make_shared<hook::entry>();
  h.e_->f = std::move(f);
  bool dead;
  {
    std::lock_guard lock(s_->m);
    dead = s_->cancelled;
    if (!dead) {
      std::erase_if(s_->hooks, [](const std::weak_ptr<hook::entry>& w) { return w.expired(); });
      s_->hooks.push_back(h.e_);
    }
  }
  if (dead) {
    std::lock_guard lock(h.e_->m);
    h.e_->f();
    h.e_->active = false;
  }
  return h;
}

}  // namespace ferrow::embedded
