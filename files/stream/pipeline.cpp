#include "files/stream/pipeline.h"

#include <cstring>

#include "wire/frame.h"

namespace ferrow {

error fileError(std::string_view what, const std::string& path, int errnum) {
  return error::sys(std::string(what) + " " + path + ": " + std::strerror(errnum), errnum);
}

error changedData() {
  try {
    invalidData();
  } catch (const abortError& e) {
    return e.err();
  }
}

chunkPool::chunkPool(std::size_t count) : free_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    chunks_.push_back(std::make_unique<chunk>());
    free_.tryPut(chunks_.back().get());
  }
}

chunk* chunkPool::acquire(int users) {
  auto c = free_.take();
  if (!c) return nullptr;
  (*c)->n = 0;
  (*c)->users.store(users, std::memory_order_relaxed);
  return *c;
}

void chunkPool::release(chunk* c) {
  // A closed pool refuses the chunk, which stays owned by chunks_.
  if (c->users.fetch_sub(1, std::memory_order_acq_rel) == 1) free_.tryPut(c);
}

void failureLatch::fail(error e) {
  std::lock_guard lock(mu_);
  if (first_) return;
  first_ = std::move(e);
  failed_.store(true, std::memory_order_release);
}

void failureLatch::rethrow() const {
  if (!failed()) return;
  std::lock_guard lock(mu_);
  throw abortError(*first_);
}

}  // namespace ferrow
