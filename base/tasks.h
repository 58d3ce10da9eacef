#pragma once
// Background tasks: threads with one top-level handler each, and the group that starts, reaps and
// joins them. Two kinds of failure are kept apart: a peer's bad input or a network failure ends in
// abortError, which the task handles itself; anything else that reaches a task's top level is a
// broken invariant of ours, reported with its context, and fatal in the test build so that tests
// cannot pass over it.
#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ferrow {

// Reports a fault of our own met in `where`; aborts the process when the build says so
// (FERROW_ABORT_ON_BUG, on in test builds).
void reportBug(std::string_view where, const std::exception& e);

// Runs body as the top level of the task `name`: nothing escapes it.
void taskTop(std::string_view name, const std::function<void()>& body) noexcept;

class taskGroup {
 public:
  taskGroup() = default;
  ~taskGroup();  // close, then join
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Starts body as the task `name` on a thread of its own, joining finished tasks on the way so
  // the list stays as short as the tasks that run; false (body not run) once closed.
  bool spawn(std::string name, std::function<void()> body);
  // Refuses new tasks from now on.
  void close();
  bool closed() const;
  // Joins every task, also those that running tasks start meanwhile. Never from one of its tasks.
  void join();

 private:
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };
  mutable std::mutex mu_;  // guards closed_ and tasks_; never held while joining
  bool closed_ = false;
  std::list<task> tasks_;
};

}  // namespace ferrow
