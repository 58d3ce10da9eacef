#pragma once
// The questions network tasks put to the user: pairing confirmations and approvals of computers of
// another Tailscale account. A task asks and blocks; the main tick takes one question per tick
// without waiting, has the dialog answer it and puts the decision into the question's reply.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/conn.h"
#include "base/queue.h"
#include "core/node.h"

namespace ferrow {

inline constexpr std::size_t questionMax = 8;

// How long ask waits: for room in the queue, then for the answer. The answer wait covers a user
// who reads the code on both screens; the handshake's 100-second deadline covers it in turn.
struct questionTimes {
  clock::duration room = std::chrono::seconds(1);
  clock::duration answer = std::chrono::seconds(75);
};

struct question {
  node n;
  std::shared_ptr<boundedQueue<bool>> reply;  // capacity 1; the tick puts the decision
  // The asker no longer waits: the answer would go nowhere.
  bool withdrawn() const { return reply->isClosed(); }
};

// How often a waiting ask looks whether its asker's connection is still there.
inline constexpr auto askPoll = std::chrono::milliseconds(200);

class questionQueue {
 public:
  explicit questionQueue(questionTimes times = {}) : times_(times) {}

  // The confirmation function the handshake and the Tailscale sessions call: the user's decision,
  // false when the queue stays full for the room wait, no answer comes in time, gone turns true
  // (the asker's connection went away), or the queue is closed. A question whose asker gave up is
  // withdrawn: its dialog, if open, ends as declined.
  bool ask(const node& n, const std::function<bool()>& gone = {});

  // For the tick: the oldest question whose asker still waits, without waiting.
  std::optional<question> next();
  // Answers that question with decide's verdict; false when none waited.
  bool answerNext(const std::function<bool(const question&)>& decide);

  // Questions waiting for the tick.
  std::size_t size() const;

  // Refuses further questions and answers every waiting one with false, so that no task stays
  // blocked in ask when the app ends.
  void close();

 private:
  const questionTimes times_;
  mutable std::mutex mu_;  // guards items_, waiting_ and closed_
  std::condition_variable room_;
  std::deque<question> items_;
  // Replies of asks still waiting, queued or taken; close() answers them.
  std::deque<std::weak_ptr<boundedQueue<bool>>> waiting_;
  bool closed_ = false;
};

}  // namespace ferrow
