#pragma once
// The receiving end of an accepted parcel: entries are written under a registered staging folder
// inside the receiving folder, every file checked against its digest, and only at the end frame,
// with every size adding up, is the item moved into place under a name that replaces nothing.
// Files are written and checked on the two threads of stagingWriters, as a pasted stream is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/staging/staging.h"
#include "files/stream/pipeline.h"
#include "wire/frame.h"

namespace ferrow {

struct delivery;

inline constexpr int32_t parcelEntriesMax = 50'000;
inline constexpr int64_t parcelNamesMax = 16'777'216;  // all entry payloads together

class parcelSink {
 public:
  // root is where entries go: the staging folder, or for several items a wrapper folder inside it.
  parcelSink(std::filesystem::path folder, stagingDir staging, std::filesystem::path root)
      : folder_(std::move(folder)), staging_(std::move(staging)), root_(std::move(root)) {}
  ~parcelSink() { close(); }
  parcelSink(const parcelSink&) = delete;
  parcelSink& operator=(const parcelSink&) = delete;

  // A chunk for the payload of the next data frame, read straight into it by the connection's
  // reader without the parcel lock; may wait for the writing threads. Null once the parcel failed
  // or the sink closed: that frame's payload then fails the parcel.
  chunk* buffer() { return writers_.tryTake(); }
  // A chunk from buffer() that is not passed on.
  void drop(chunk* c) { writers_.drop(c); }
  // One entry, digest or end frame of d; a data frame's payload only if it came without buffer().
  // Throws abortError on anything that breaks the parcel: a bad or unexpected frame, a digest that
  // differs, sizes that do not add up, a file system error (reported at the next frame or at the
  // end). The end frame moves the item into the receiving folder and sets d's result.
  void consume(delivery& d, frameKind kind, std::string_view payload);
  // A data frame whose payload is in c (from buffer()), which this takes in every case.
  void data(delivery& d, chunk* c);
  // Stops the writing threads (closing the open file) and removes the staging folder with its
  // record. Idempotent.
  void close();

 private:
  void entry(delivery& d, std::string_view payload);
  void digest(std::string_view payload);
  void end(delivery& d);

  std::filesystem::path folder_;
  std::optional<stagingDir> staging_;
  std::filesystem::path root_;
  stagingWriters writers_;
  bool open_ = false;  // a file is being written
  int64_t left_ = 0;
  int32_t entries_ = 0;
  int32_t roots_ = 0;
  int64_t names_ = 0;
};

}  // namespace ferrow
