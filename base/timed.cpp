/*
 * Each single read or write first gives the inner connection a fresh deadline, replacing any set
 * before.
 */
#include "base/timed.h"

namespace ferrow {

std::size_t timed::readSome(void* buf, std::size_t n) {
  inner_->setReadDeadline(clock::now() + readAfter_);
  return inner_->readSome(buf, n);
}

void timed::writeAll(const void* buf, std::size_t n) {
  inner_->setWriteDeadline(clock::now() + writeAfter_);
  inner_->writeAll(buf, n);
}

}  // namespace ferrow
