#pragma once
// Test helper: the state of a stand-in tailscaled. The test drives it through a JSON control
// file that is read again on every use; the stand-in reports what it did in a log beside it.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ferrow::standin {

using json = nlohmann::json;
using clock = std::chrono::steady_clock;

struct route {
  std::string wire;  // host:port of the stand-in that serves the address
  json peer;         // its control record
};

class fakeNode {
 public:
  explicit fakeNode(std::string controlPath) : control_(std::move(controlPath)) {}

  json control();
  void log(const std::string& line);
  const std::string& controlPath() const { return control_; }

  // Local API state.
  json prefs();
  json patchPrefs(const json& masked);
  void startWith(const json& prefs);
  void loginInteractive();
  void logout();
  json status();
  std::string backendState();
  bool running() { return backendState() == "Running"; }
  bool shieldsUp();
  // True while the control's "RefuseShieldsUp" (how many requests to raise the shields fail)
  // is not used up; counts this request.
  bool refuseShieldsUp();
  json serveConfig();
  void setServeConfig(const json& cfg);

  // Who-is of "ip:port": nullopt for no match.
  std::optional<json> whoIs(const std::string& address);
  // The peer that owns ip, with where its stand-in listens.
  std::optional<route> routeTo(const std::string& ip);
  std::string selfIPv4();
  // Inbound forwarded from the loopback port local came from the tailnet source src.
  void mapInbound(uint16_t local, const std::string& src);
  void unmapInbound(uint16_t local);
  uint16_t nextSourcePort();

 private:
  std::string backendStateLocked(const json& c);

  std::string control_;
  std::mutex m_;
  json lastControl_ = json::object();
  json prefs_ = {{"ControlURL", ""},   {"RouteAll", false}, {"CorpDNS", true},   {"WantRunning", false},
                 {"ShieldsUp", false}, {"Hostname", ""},    {"LoggedOut", false}};
  json serve_ = json::object();
  bool started_ = false;
  bool loggedOut_ = false;
  std::optional<clock::time_point> loginAt_, signedInAt_;
  std::map<uint16_t, std::string> inbound_;
  uint16_t sourcePort_ = 40000;
  int64_t shieldsRefused_ = 0;
};

}  // namespace ferrow::standin
