#pragma once
// The multi-computer test bed: a LAN of network namespaces with a desktop per computer, each
// running the real Ferrow. Everything it made goes when it goes, also after a failure; what a
// run killed outright left behind is swept by the next.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/system/computer.h"
#include "tests/system/lan.h"

namespace ferrow::bed {

// Why the bed cannot run on this machine (not root, no network namespaces, a missing tool or
// program); empty when it can.
std::string unavailable(const std::filesystem::path& app);

class testBed {
 public:
  static result<std::unique_ptr<testBed>> make(const std::filesystem::path& app);
  ~testBed();
  testBed(const testBed&) = delete;
  testBed& operator=(const testBed&) = delete;

  // A new computer on the LAN with the sync code saved, Ferrow not yet started.
  result<computer*> add(const std::string& name, const std::string& code);
  const std::vector<std::unique_ptr<computer>>& computers() const { return computers_; }
  // A scratch folder of the run.
  const std::filesystem::path& dir() const { return dir_; }

  // Keeps the logs and a picture of every screen in folder, for a failed run.
  void record(const std::filesystem::path& folder) const;

 private:
  testBed() = default;
  std::filesystem::path app_;
  std::filesystem::path dir_;
  std::unique_ptr<lan> net_;
  std::vector<std::unique_ptr<computer>> computers_;
};

}  // namespace ferrow::bed
