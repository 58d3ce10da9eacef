#include "base/beside.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace ferrow {

void fillMark::advance(std::size_t upto) {
  {
    std::lock_guard lock(mu_);
    at_ = upto;
  }
  moved_.notify_one();
}

std::optional<std::size_t> fillMark::waitBeyond(std::size_t seen, const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  if (!moved_.wait(lock, stop, [&] { return at_ > seen; })) return std::nullopt;
  return at_;
}

hashBehind::hashBehind(const char* data, std::size_t n)
    : hash_([this, data, n](std::stop_token stop) {
        sha256Stream hash;
        for (std::size_t done = 0; done < n;) {
          auto upto = mark_.waitBeyond(done, stop);
          if (!upto) return sha256Digest{};  // stopped: nobody asks for the digest
          hash.update(data + done, *upto - done);
          done = *upto;
        }
        return hash.finish();
      }) {
  hash_.start();
}

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr bool canPopulate = true;

void populate(char* data, std::size_t n, const std::stop_token& stop) {
  // Advice a few MiB at a time, so that a stop is seen soon.
  constexpr std::uintptr_t step = std::uintptr_t{4} << 20;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = (start + n) & ~(page - 1);
  for (std::uintptr_t at = (start + page - 1) & ~(page - 1); at < end && !stop.stop_requested(); at += step) {
    // Advice only: on a refusal (an older kernel) the reads fault the pages in themselves.
    if (::madvise(reinterpret_cast<void*>(at), std::min(step, end - at), MADV_POPULATE_WRITE) != 0) return;
  }
}
#else
constexpr bool canPopulate = false;

void populate(char*, std::size_t, const std::stop_token&) {}
#endif

}  // namespace

pageAhead::pageAhead(char* data, std::size_t n)
    : pager_([data, n](std::stop_token stop) { populate(data, n, stop); }) {
  if (canPopulate) pager_.start();
}

}  // namespace ferrow
