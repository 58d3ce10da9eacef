#pragma once
// Direct send: parcels pushed to one connected computer, which saves them into its receiving
// folder or refuses them. Installed as the sessions' parcel handler; one record per app instance
// holds the delivery intake queue, each connection's parcels and the sender tasks.
//
// Threads: deliver, decide and cancel on the main thread; frame on a connection's reader; each
// outgoing parcel's sender on a task of its own (joined by shutdown); stop on the reader as it
// winds down. No lock here is held while pushing to a connection or waiting for an answer.
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/queue.h"
#include "files/parcels/delivery.h"
#include "files/staging/staging.h"
#include "session/parcels.h"

namespace ferrow {

inline constexpr std::size_t intakeMax = 128;
inline constexpr std::size_t parcelsWaitingMax = 8;  // outgoing parcels in line per connection

struct parcelTimes {
  // How long a sender waits for the receiver's decision, and for its confirmation.
  clock::duration reply = std::chrono::seconds(120);
};

class parcelBook : public parcelHandler {
 public:
  explicit parcelBook(const partialRecords& records, parcelTimes times = {});
  ~parcelBook() override;  // shutdown()
  parcelBook(const parcelBook&) = delete;
  parcelBook& operator=(const parcelBook&) = delete;

  // New parcels of either direction, for the main tick's task list. A full queue makes deliver
  // fail and an incoming offer be refused.
  boundedQueue<deliveryPtr> intake{intakeMax};

  // Queues a parcel of paths to p: null when p is not ready or cannot take parcels, sync is
  // paused, the rules do not allow sending to it, there are not 1 to 50,000 paths, eight parcels
  // already wait for it, or the intake queue is full.
  deliveryPtr deliver(const peerPtr& p, const std::vector<std::string>& paths);
  // The answer to an incoming offer: the receiving folder, or empty to refuse.
  void decide(const deliveryPtr& d, const std::string& folder);
  // The user's cancel: an incoming parcel is refused, an outgoing one ends before its end frame.
  void cancel(const deliveryPtr& d);
  // Whether p has a parcel going out or coming in, or one waiting in line: what a restart would
  // cut off.
  bool busy(const peer& p);
  // Joins every sender task and drops the intake. Call after the sessions have been closed (each closed
  // session ends its parcels, which lets their senders go). Idempotent.
  void shutdown();

  void frame(peer& p, conn& r, frameKind kind, int64_t id) override;
  void stop(peer& p) override;

 private:
  std::shared_ptr<parcelLink> linkOf(peer& p);
  void start(parcelLink& l);
  void produce(const deliveryPtr& d);
  void sendAll(delivery& d, bool& offered);
  // Hands one whole envelope (parcelEnvelope) to the connection's writer.
  void push(delivery& d, std::string envelope);
  void push(delivery& d, parcelBytes envelope);
  void incoming(parcelLink& l, peer& p, int64_t id, const std::string& payload);

  const partialRecords& records_;
  const parcelTimes times_;

  std::mutex linksMu_;  // a leaf: never held while taking another lock
  std::map<const peer*, std::shared_ptr<parcelLink>> links_;

  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };
  std::mutex tasksMu_;  // a leaf, taken inside a link's mu when a sender starts
  std::list<task> tasks_;
  bool closing_ = false;  // guarded by tasksMu_
};

// Ends the incoming parcel of l with final: its sink is closed (the staging folder goes), then it
// finishes. Caller holds l.mu.
void endIncoming(parcelLink& l, parcelStage final);

// "Ferrow " and the local date and time as YYYYMMDD-HHMMSS: the folder that holds several items.
std::string wrapperName(std::chrono::system_clock::time_point t);

}  // namespace ferrow
