/*
 * Each ask queues a question with its own one-slot reply and blocks on that reply, while next and
 * answerNext serve the other end. Closing a reply is the common signal that a question is over,
 * whether the asker left or the queue closed. The mutex covers only the lists, so it is not held
 * while waiting for an answer or running decide.
 */
#include "direct/pairing/question.h"

#include <algorithm>

namespace ferrow {

bool questionQueue::ask(const node& n, const std::function<bool()>& gone) {
  auto reply = std::make_shared<boundedQueue<bool>>(1);
  {
    std::unique_lock lock(mu_);
    // The predicate also holds once the queue is closed, so a blocked asker wakes at once; the
    // second test of closed_ tells that apart from free room.
    if (!room_.wait_for(lock, times_.room, [&] { return closed_ || items_.size() < questionMax; }) || closed_)
      return false;
    items_.push_back({n, reply});
    std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
    waiting_.push_back(reply);
  }
  // A closed reply gives nullopt at once: declined.
  auto end = clock::now() + times_.answer;
  std::optional<bool> answer;
  while (!answer && !reply->isClosed() && clock::now() < end && !(gone && gone()))
    answer = reply->takeUntil(gone ? std::min(end, clock::now() + askPoll) : end);
  bool yes = answer.value_or(false);
  // Nobody waits any more: the tick skips the question if it is still queued.
  reply->close();
  return yes;
}

std::optional<question> questionQueue::next() {
  std::optional<question> q;
  {
    std::lock_guard lock(mu_);
    while (!items_.empty() && !q) {
      if (!items_.front().reply->isClosed()) q = std::move(items_.front());
      items_.pop_front();
    }
  }
  room_.notify_all();
  return q;
}

bool questionQueue::answerNext(const std::function<bool(const question&)>& decide) {
  auto q = next();
  if (!q) return false;
  q->reply->tryPut(decide(*q));
  return true;
}

std::size_t questionQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void questionQueue::close() {
  std::deque<std::weak_ptr<boundedQueue<bool>>> replies;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    replies.swap(waiting_);
  }
  room_.notify_all();
  for (auto& w : replies)
    if (auto r = w.lock()) r->close();
}

}  // namespace ferrow
