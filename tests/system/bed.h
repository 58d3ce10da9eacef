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

  // A new computer with the sync code saved, Ferrow not yet started, on the bed's first LAN or
  // on another (network 1, 2, …), which has no route to the others.
  result<computer*> add(const std::string& name, const std::string& code, int network = 0);
  // A namespace with only a loopback adapter, that no computer reaches (the tailnet's carriers
  // meet there); its namespace file. Made once.
  result<std::string> tailnet();
  const std::vector<std::unique_ptr<computer>>& computers() const { return computers_; }
  // A scratch folder of the run.
  const std::filesystem::path& dir() const { return dir_; }

  // Keeps the logs and a picture of every screen in folder, for a failed run.
  void record(const std::filesystem::path& folder) const;

 private:
  testBed() = default;
  std::filesystem::path app_;
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<lan>> nets_;
  std::string tailnet_;
  std::vector<std::unique_ptr<computer>> computers_;
};

}  // namespace ferrow::bed
