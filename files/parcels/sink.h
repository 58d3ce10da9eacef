#pragma once
// The receiving end of an accepted parcel: entries are written under a registered staging folder
// inside the receiving folder, every file checked against its digest, and only at the end frame,
// with every size adding up, is the item moved into place under a name that replaces nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "files/parcels/filefeed.h"
#include "files/staging/staging.h"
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

  // One entry, data, digest or end frame of d. Throws abortError on anything that breaks the
  // parcel: a bad or unexpected frame, a digest that differs, sizes that do not add up, a file
  // system error. The end frame moves the item into the receiving folder and sets d's result.
  void consume(delivery& d, frameKind kind, std::string payload);
  // Closes the open file and removes the staging folder with its record.
  void close();

 private:
  void entry(delivery& d, std::string_view payload);
  void data(delivery& d, std::string payload);
  void digest(std::string_view payload);
  void end(delivery& d);

  std::filesystem::path folder_;
  std::optional<stagingDir> staging_;
  std::filesystem::path root_;
  std::optional<fileFeed> feed_;  // threads started with the first file
  bool open_ = false;             // a file is being written
  int64_t left_ = 0;
  int32_t entries_ = 0;
  int32_t roots_ = 0;
  int64_t names_ = 0;
};

}  // namespace ferrow
