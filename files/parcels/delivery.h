#pragma once
// One direct-send parcel as either end tracks it. The main thread (task list, decisions), the
// connection's reader and the parcel's sender task share it: the flags and counters are atomic so
// the task list reads them without a lock; every change that a decision reads happens under the
// connection's parcel lock (parcelLink::mu).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/waitset.h"
#include "session/peer.h"

namespace ferrow {

class parcelSink;

// Where a parcel stands; each has its own text (stageText).
enum class parcelStage {
  queued,       // "排队中": outgoing, waiting for its turn
  awaiting,     // "等待接收": offer out (or in), no decision yet
  sending,      // "发送": accepted, entries going out
  sent,         // "已发送，等待校验": end frame out, no answer yet
  receiving,    // "接收": accepted here, entries coming in
  delivered,    // final "已送达": the receiver saved it
  saved,        // final "已保存": saved here
  declined,     // final "已拒绝"
  cancelled,    // final "已取消"
  failed,       // final "传输失败"
  unconfirmed,  // final "结果待确认": everything went out, the answer never came
};

// The source text of a stage; look it up (tr) when showing it.
std::string_view stageKey(parcelStage s);

struct parcelLink;

struct delivery {
  peerPtr peer;
  std::shared_ptr<parcelLink> link;
  int64_t id = 0;
  bool incoming = false;
  std::string name;
  int32_t count = 0;
  std::vector<std::string> paths;  // sender: the chosen items; guarded by link->mu, emptied at the end

  std::atomic<int64_t> total{0};
  std::atomic<int64_t> done{0};
  // When its bytes began to move (sending or receiving), for the session's last speed.
  std::atomic<clock::rep> moving{0};
  std::atomic<parcelStage> stage{parcelStage::queued};
  std::atomic<bool> accepted{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> commit{false};     // sender: everything went out, the end frame follows
  std::atomic<bool> delivered{false};  // sender: the receiver confirmed
  doneSignal yes;                      // sender: the accept arrived
  doneSignal over;                     // the delivery finished

  // Receiver: final path of the saved item. Written before `finished` is set, read after.
  std::string result() const;
  void setResult(std::string path);

  // Sender: why the parcel failed when the app can say which item is at fault; shown as the state
  // of a failed parcel. Written before `finished` is set, read after.
  void setFailure(std::string why);
  std::string state() const;  // the stage's text in the current language, or the failure

 private:
  mutable std::mutex resultMu_;
  std::string result_;
  std::string failure_;  // guarded by resultMu_
};

using deliveryPtr = std::shared_ptr<delivery>;

// Ends the delivery once, with a final stage; later calls do nothing. Caller holds link->mu.
void finish(delivery* d, parcelStage final);

// Per connection: the parcels in flight. Lock order: a session's `mu` is never taken inside `mu`
// here; the registry lock never either.
struct parcelLink {
  std::mutex mu;
  int64_t next = 0;  // last outgoing parcel id
  std::deque<deliveryPtr> waiting;
  deliveryPtr tx;                    // outgoing parcel in progress
  deliveryPtr rx;                    // incoming parcel, offered or being received
  std::shared_ptr<parcelSink> sink;  // shared with the reader while it fills a data chunk
  bool stopped = false;              // the connection ended
};

}  // namespace ferrow
