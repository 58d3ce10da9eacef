// The striped reader over two lanes that bring any bytes, in reads of any size, and may end early:
// it must hand on exactly the blocks in turn, lane 0 then lane 1, end with an error where a lane
// ends short, and let go of its lanes' tasks whenever the caller stops reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/memconn.h"
#include "direct/lanes/stripe.h"

namespace {

uint32_t le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ferrow;
  // Header: each lane's largest single read, each lane's length (up to three blocks, so a
  // stream reaches its sixth block), and where the caller stops reading (0: never).
  constexpr std::size_t head = 2 + 3 + 3 + 3;
  if (size < head) return 0;
  const std::size_t cap[2] = {1 + data[0] * std::size_t{1031}, 1 + data[1] * std::size_t{1031}};
  // A lane ends within 2 KiB of one of its block edges, where the reader changes lanes.
  auto laneLength = [](uint32_t v) {
    auto at = static_cast<int64_t>((v & 3) * laneBlock) + static_cast<int64_t>((v >> 2) % 4097) - 2048;
    return static_cast<std::size_t>(std::clamp<int64_t>(at, 0, 3 * laneBlock));
  };
  const std::size_t length[2] = {laneLength(le(data + 2, 3)), laneLength(le(data + 5, 3))};
  const std::size_t stopAt = le(data + 8, 3) % (5 * laneBlock);
  const uint8_t* pattern = data + head;
  const std::size_t patternSize = size - head;
  std::string lane[2];
  laneSet lanes;
  for (std::size_t l = 0; l < 2; ++l) {
    // The pattern again and again, each round changed, so that a block out of place shows.
    lane[l].resize(length[l]);
    std::size_t j = 0, round = 0;
    for (char& c : lane[l]) {
      c = static_cast<char>((patternSize ? pattern[j] : 0) ^ round ^ (l * 0x5A));
      if (++j >= patternSize) j = 0, ++round;
    }
    lanes.lane[l] = std::make_shared<memoryConn>(lane[l], cap[l]);
  }
  // What the writer striped, up to the first byte a lane does not bring.
  std::string want;
  for (std::size_t block = 0;; ++block) {
    const std::string& from = lane[block % 2];
    std::size_t at = (block / 2) * laneBlock;
    if (at >= from.size()) break;
    want += from.substr(at, laneBlock);
    if (from.size() - at < laneBlock) break;
  }

  std::string got;
  bool ended = false;
  {
    dualReader r(lanes);
    std::string buf;
    for (std::size_t k = 0; stopAt == 0 || got.size() < stopAt; ++k) {
      std::size_t ask =
          patternSize ? 1 + (pattern[k % patternSize] * std::size_t{2053}) % (laneBlock + 3) : 4096;
      buf.resize(ask);
      std::size_t n = 0;
      try {
        n = r.readSome(buf.data(), ask);
      } catch (const abortError&) {
        ended = true;
        break;
      }
      if (n == 0 || n > ask || r.offset() != static_cast<int64_t>(got.size() + n)) __builtin_trap();
      got.append(buf, 0, n);
    }
  }  // the reader's lanes are closed and its tasks joined here, whether or not it was read to the end
  if (ended ? got != want : want.compare(0, got.size(), got) != 0) __builtin_trap();
  return 0;
}
