#pragma once
// Test helper: stand-in tailscaleds in one temporary folder, each driven by its control file.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "network/node/tailscaled.h"

namespace ferrow::standin {

class standinNet {
 public:
  standinNet() {
    // Short: the daemon's socket path lives below it and must fit a unix address.
    std::string tmpl = "/tmp/fsn-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~standinNet() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  standinNet(const standinNet&) = delete;
  standinNet& operator=(const standinNet&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string control(const std::string& name) const { return (dir_ / (name + ".json")).string(); }

  // Replaces the control file in one step, so the stand-in never reads half of it.
  void write(const std::string& name, const nlohmann::json& c) const {
    std::string tmp = control(name) + ".tmp";
    std::ofstream(tmp) << c.dump();
    std::filesystem::rename(tmp, control(name));
  }
  std::string read(const std::string& file) const {
    std::ifstream in(dir_ / file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string log(const std::string& name) const { return read(name + ".json.log"); }
  // The wire address the stand-in bound, once it is up.
  std::string wire(const std::string& name) const {
    std::string w;
    waitUntil([&] { return !(w = read(name + ".json.wire")).empty(); });
    return w;
  }

  embedded::tailscaledNode::options options(const std::string& name) const {
    embedded::tailscaledNode::options o;
    o.program = FERROW_STANDIN;
    o.environment = {"FERROW_STANDIN_CONTROL=" + control(name)};
    return o;
  }

  static bool waitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace ferrow::standin
