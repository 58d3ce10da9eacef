#pragma once
// Test support for direct send: instances with their parcel desk, scratch folders, and the
// frames a raw peer sends or expects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/crypto.h"
#include "base/testkit.h"
#include "files/parcels/parcels.h"
#include "session/session_testkit.h"
#include "wire/parcel.h"
#include "wire/parcel_entry.h"

namespace ferrow::testkit {

namespace fs = std::filesystem;

// Every name in a folder, recursively, relative to it.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

// An instance that takes parcels, with its configuration folder (holding Partial) and inbox.
struct parcelInstance {
  explicit parcelInstance(sessionTimes t = {}, parcelTimes p = {})
      : desk(std::make_shared<parcelBook>(records, p)), in(hubParts{code, {}, {}, desk}, t) {
    recoverStaging(records, config.path());
  }
  ~parcelInstance() {
    in.sessions.shutdown();
    desk->shutdown();
  }
  tempFolder config, inbox;
  partialRecords records;
  std::shared_ptr<parcelBook> desk;
  instance in;

  deliveryPtr nextIntake() { return desk->intake.takeUntil(clock::now() + 30s).value_or(nullptr); }
};

inline std::string digestOf(const std::string& bytes) {
  sha256Digest d = sha256(bytes);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

inline std::string offerOf(int64_t id, int64_t total, int32_t count, const std::string& name) {
  return parcelFrame(kindParcelOffer, id, encodeParcelOffer({total, count, name}));
}
inline std::string entryOf(int64_t id, int64_t size, const std::string& rel) {
  return parcelFrame(kindParcelEntry, id, encodeEntry({size, rel}));
}
inline std::string bare(frameKind kind, int64_t id) {
  return parcelFrame(kind, id, "");
}
// Entry, data and digest of one file.
inline std::string fileOf(int64_t id, const std::string& rel, const std::string& bytes) {
  std::string f = entryOf(id, static_cast<int64_t>(bytes.size()), rel);
  if (!bytes.empty()) f += parcelFrame(kindParcelData, id, bytes);
  return f + parcelFrame(kindParcelDigest, id, digestOf(bytes));
}

}  // namespace ferrow::testkit
