#pragma once
// A byte stream striped over two lanes: fixed blocks that alternate between lane 0 and lane 1,
// with no framing of their own. Both ends are connections, so the file stream runs over them as
// over any other.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/timed.h"
#include "session/dual.h"

namespace ferrow {

inline constexpr std::size_t laneBlock = 262'144;

// Block i goes to lane i mod 2. Each lane has one writing task and at most one block in flight,
// so at most three blocks exist: one being filled and one per lane; after the first two blocks
// their buffers are reused and nothing more is allocated.
class dualWriter : public conn {
 public:
  // Every write on a lane gets writeAfter.
  explicit dualWriter(const laneSet& lanes, clock::duration writeAfter = timedWriteDeadline);
  // An unfinished writer closes the lanes that still have a block in flight, so that its tasks end.
  ~dualWriter() override;
  dualWriter(const dualWriter&) = delete;
  dualWriter& operator=(const dualWriter&) = delete;

  // Takes all n bytes, handing on every full block. Throws the error of a lane's earlier block.
  void writeAll(const void* buf, std::size_t n) override;
  // Hands on the last, shorter block and waits until both lanes have written everything; throws
  // the first lane error.
  void finish();
  // Blocks handed to the lanes so far.
  int64_t blocks() const { return index_; }

  std::size_t readSome(void*, std::size_t) override;  // write-only: throws
  void setReadDeadline(clock::time_point) override {}
  void setWriteDeadline(clock::time_point) override {}
  void close() override;

 private:
  struct lane {
    explicit lane(connPtr c, clock::duration writeAfter) : w(std::move(c), writeAfter, writeAfter) {}
    timed w;
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    const std::vector<char>* job = nullptr;  // the block in flight
    bool stop = false;
    std::optional<error> failed;
    std::jthread task;
  };

  void submit();
  // Waits until the lane has no block in flight; throws its error if it has one.
  void settle(lane& l);
  static void run(lane& l);

  std::array<std::unique_ptr<lane>, 2> lanes_;
  std::array<std::vector<char>, 2> reusable_;  // each lane's last block, free once it is written
  std::vector<char> block_;                    // the block being filled
  int64_t index_ = 0;
};

// Reads what a dualWriter wrote: each read stays within one block, from its lane. Each lane has a
// task that reads (and so decrypts) ahead into two block buffers of its own, so both lanes are
// taken in at once while the caller consumes them in order.
class dualReader : public conn {
 public:
  // Every read on a lane gets readAfter.
  explicit dualReader(const laneSet& lanes, clock::duration readAfter = timedReadDeadline);
  // Closes the lanes, which ends their tasks.
  ~dualReader() override;
  dualReader(const dualReader&) = delete;
  dualReader& operator=(const dualReader&) = delete;

  // At most what is left of the current block; waits for its lane to bring at least one byte.
  // Throws that lane's error once the lane has failed or ended before the bytes asked for.
  std::size_t readSome(void* buf, std::size_t n) override;
  void writeAll(const void*, std::size_t) override;  // read-only: throws
  void setReadDeadline(clock::time_point) override {}
  void setWriteDeadline(clock::time_point) override {}
  void close() override;
  // Bytes delivered so far.
  int64_t offset() const { return offset_; }

 private:
  struct slot {
    std::unique_ptr<char[]> bytes{new char[laneBlock]};
    int64_t seq = -1;  // the lane's block it holds (-1: free)
    std::size_t filled = 0;
  };
  struct lane {
    lane(connPtr c, clock::duration readAfter) : r(std::move(c), readAfter, readAfter) {}
    timed r;
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::array<slot, 2> slots;  // the lane's block seq lives in slots[seq % 2]
    std::optional<error> failed;
    bool stop = false;
    std::jthread task;
  };
  static void run(lane& l);

  std::array<std::unique_ptr<lane>, 2> lanes_;
  int64_t offset_ = 0;
};

}  // namespace ferrow
