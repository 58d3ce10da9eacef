#pragma once
// Test support for remote access: the control file of one stand-in tailscaled, which the stand-in
// reads again on every request. The node is signed in as a bridge of user 7; it carries tailnet
// connections over its wire (in another network namespace when netns names one) and lists the
// peers it was told of.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

namespace ferrow::testkit {

class standinNode {
 public:
  standinNode(std::string nodeName, std::string nodeID, std::string address, std::filesystem::path file,
              std::string netns = {})
      : name(std::move(nodeName)),
        id(std::move(nodeID)),
        ip(std::move(address)),
        control(std::move(file)),
        netns_(std::move(netns)) {
    write(self());
  }

  // Signed in, no peers yet.
  nlohmann::json self() const {
    nlohmann::json j = {{"Self", {{"ID", id}, {"UserID", 7}, {"TailscaleIPs", {ip}}}},
                        {"SignedIn", true},
                        {"Wire", "127.0.0.1:0"},
                        {"Peers", nlohmann::json::array()}};
    if (!netns_.empty()) j["WireNetns"] = netns_;
    return j;
  }
  // The wire address, written when the stand-in starts and removed when it ends.
  std::string wire() const { return read(control.string() + ".wire"); }
  // What the stand-in did: "dial …", "inbound …", "logout", "sigterm".
  std::string log() const { return read(control.string() + ".log"); }
  // Lists o, at its current wire, as an online bridge of the same user.
  void sees(const standinNode& o) const {
    nlohmann::json j = self();
    j["Peers"] = nlohmann::json::array({{{"Key", "nodekey:" + o.id},
                                         {"ID", o.id},
                                         {"UserID", 7},
                                         {"HostName", "ferrow-" + o.name},
                                         {"Online", true},
                                         {"TailscaleIPs", {o.ip}},
                                         {"Wire", o.wire()}}});
    write(j);
  }

  const std::string name, id, ip;
  const std::filesystem::path control;

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // In one step: the stand-in never reads half a file.
  void write(const nlohmann::json& j) const {
    std::ofstream(control.string() + ".tmp") << j.dump();
    std::error_code ec;
    std::filesystem::rename(control.string() + ".tmp", control, ec);
  }

  std::string netns_;
};

}  // namespace ferrow::testkit
