#include "base/tasks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"

namespace ferrow {

void reportBug(std::string_view where, const std::exception& e) {
  std::fprintf(stderr, "Ferrow: internal error in %.*s: %s\n", static_cast<int>(where.size()), where.data(),
               e.what());
#ifdef FERROW_ABORT_ON_BUG
  std::abort();
#endif
}

void taskTop(std::string_view name, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const abortError& e) {
    // A network failure the task left to its top: it ends the task and nothing else.
    std::fprintf(stderr, "Ferrow: %.*s ended: %s\n", static_cast<int>(name.size()), name.data(), e.what());
  } catch (const std::exception& e) {
    reportBug(name, e);
  } catch (...) {
    reportBug(name, std::runtime_error("unknown exception"));
  }
}

taskGroup::~taskGroup() {
  // Closing first stops running tasks from adding new ones while join empties the list.
  close();
  join();
}

bool taskGroup::spawn(std::string name, std::function<void()> body) {
  std::list<task> done;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->over->load()) done.splice(done.end(), tasks_, it);
      it = next;
    }
    auto over = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::jthread([name = std::move(name), body = std::move(body), over] {
                        taskTop(name, body);
                        over->store(true);
                      }),
                      over});
  }
  for (auto& t : done) t.thread.join();
  return true;
}

void taskGroup::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool taskGroup::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void taskGroup::join() {
  for (;;) {
    std::list<task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    // A task started by a running task is listed before its parent's thread ends, so the pass
    // after joining the parent finds it. Only an empty list ends the loop.
    if (all.empty()) return;
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace ferrow
