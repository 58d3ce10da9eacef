#pragma once
// A long link between two network namespaces, as between two offices: each namespace gets a tap
// adapter on a vde_switch of its own, and wirefilter between the two switches holds every frame
// back by the one-way delay and limits each direction to the rate. And plain TCP streams across
// it, the baseline that transfers over the link are measured against.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/process.h"

namespace ferrow::bed {

struct linkShape {
  std::chrono::milliseconds oneWay{30};
  int64_t bitsPerSecond = 839'000'000;
};

inline constexpr const char* linkSubnet = "10.90.0.";
// A name of the LAN form, so that the app counts the link as the LAN it stands for.
inline constexpr const char* linkAdapter = "eth1";

class delayedLink {
 public:
  // Joins the two namespaces (ip-netns names); their ends get linkSubnet + 1 and + 2. The
  // switches' sockets go into dir.
  static result<std::unique_ptr<delayedLink>> make(const std::filesystem::path& dir, const std::string& nsA,
                                                   const std::string& nsB, linkShape shape = {});
  ~delayedLink();  // ends the switches and the filter; the adapters go with them
  delayedLink(const delayedLink&) = delete;
  delayedLink& operator=(const delayedLink&) = delete;

  // Side 0 or 1: its namespace and its address on the link.
  const std::string& netns(int side) const { return ns_[side]; }
  std::string address(int side) const { return linkSubnet + std::to_string(side + 1); }

  // Why the link cannot be built on this machine; empty when it can.
  static std::string unavailable();

 private:
  delayedLink() = default;
  std::string ns_[2];
  std::unique_ptr<childProcess> switches_[2], filter_;
};

// Runs f on a thread inside the namespace: the sockets it makes belong there for good, whichever
// thread uses them later.
result<void> inNamespace(const std::string& ns, const std::function<void()>& f);

// The seconds that n bytes take from side 0 to side 1 over `streams` parallel plain TCP
// connections, each carrying its share in 128 KiB writes.
result<double> plainStreams(const delayedLink& link, int64_t n, int streams);

}  // namespace ferrow::bed
