/*
 * Decides whether the machine can host a bed, then builds one, fills it with computers and takes
 * it down. The factory brings up the first LAN; further LANs and the tailnet namespace appear when
 * first asked for. Each computer's folder lies inside the bed's own, so screens and logs have to
 * be recorded while the bed still exists.
 */
#include "tests/system/bed.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/system/run.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

// Counts the beds of this process, so two alive at once get different folders, ending in -0-bed
// and -1-bed.
std::atomic<int> beds{0};
// Computers get host numbers from here on.
constexpr int firstHost = 11;

}  // namespace

std::string unavailable(const fs::path& app) {
  if (::geteuid() != 0) return "needs root for network namespaces";
  for (const char* tool : {"ip", "setpriv", "unshare", "mount", "Xvfb", "xclip", "xdotool", "import",
                           "convert", "compare", "dbus-daemon"})
    if (program(tool).empty()) return std::string(tool) + " is not installed (scripts/install-deps)";
  if (!fs::exists("/usr/libexec/at-spi-bus-launcher")) return "at-spi2-core is not installed";
  if (app.empty() || ::access(app.c_str(), X_OK) != 0) return "Ferrow is not built at " + app.string();
  std::string probe = std::string(namePrefix) + std::to_string(::getpid()) + "-probe";
  // Only a real attempt shows whether namespaces can be made; the probe is deleted before the
  // result is looked at, so neither outcome leaves it behind.
  ran add = run({"ip", "netns", "add", probe});
  (void)run({"ip", "netns", "del", probe});
  if (!add.ok()) return "ip netns is unavailable: " + add.out;
  return {};
}

result<std::unique_ptr<testBed>> testBed::make(const fs::path& app) {
  lan::sweep();
  // From here an early return destroys the bed, which removes its folder and LAN again.
  std::unique_ptr<testBed> b(new testBed());
  b->app_ = app;
  b->dir_ = fs::temp_directory_path() /
            (std::string(namePrefix) + std::to_string(::getpid()) + "-" + std::to_string(beds++) + "-bed");
  std::error_code ec;
  // A folder left by an earlier process with the same pid would otherwise bring old logs into this
  // run.
  fs::remove_all(b->dir_, ec);
  fs::create_directories(b->dir_, ec);
  if (ec) return error{"cannot create " + b->dir_.string(), ec, {}};
  b->nets_.push_back(std::make_unique<lan>());
  if (auto r = b->nets_[0]->up(); !r) return r.err();
  return b;
}

testBed::~testBed() {
  // Computers go first: their programs run in the LANs' namespaces and write into the folder
  // removed last.
  computers_.clear();
  nets_.clear();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

result<computer*> testBed::add(const std::string& name, const std::string& code, int network) {
  // Fills every gap up to the network asked for: on a new bed, network 2 brings up 10.78.0. and
  // then 10.79.0.
  while (static_cast<int>(nets_.size()) <= network) {
    int n = static_cast<int>(nets_.size());
    nets_.push_back(std::make_unique<lan>("10." + std::to_string(77 + n) + ".0."));
    if (auto r = nets_.back()->up(); !r) return r.err();
  }
  // Counted over all networks, so no two computers of a bed share a host number, even on separate
  // LANs.
  int host = firstHost + static_cast<int>(computers_.size());
  auto c = computer::make(*nets_[network], name, host, dir_ / name, app_);
  if (!c) return c.err();
  if (auto r = (*c)->setCode(code); !r) return r.err();
  computers_.push_back(std::move(*c));
  // The bed keeps ownership; the pointer survives later additions, which move only the owning
  // pointers.
  return computers_.back().get();
}

result<std::string> testBed::tailnet() {
  // Empty means not made yet, so a failed attempt is tried again at the next call.
  if (tailnet_.empty()) {
    auto ns = nets_[0]->isolated("tailnet");
    if (!ns) return ns.err();
    tailnet_ = *ns;
  }
  return tailnet_;
}

void testBed::record(const fs::path& folder) const {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& c : computers_) {
    c->desk().shoot((folder / (c->name + ".png")).string());
    // Ferrow's own log is named plain "log", which the copy loop below does not match.
    std::ofstream(folder / (c->name + ".log")) << c->log() << c->sanitizerReports();
    // What the programs beside Ferrow logged (its desktop session's bus, a stand-in daemon,
    // mutter and the programs on its desktop).
    for (const auto& e : fs::directory_iterator(c->dir(), ec))
      if (e.is_regular_file() &&
          (e.path().extension() == ".log" || e.path().filename().string().starts_with("log.")))
        fs::copy_file(e.path(), folder / (c->name + "-" + e.path().filename().string()),
                      fs::copy_options::overwrite_existing, ec);
    std::ofstream tree(folder / (c->name + "-controls.txt"));
    for (const auto& x : c->controls())
      tree << x.window << " | " << x.role << " | " << x.name << " | " << x.x << "," << x.y << " " << x.width
           << "x" << x.height << (x.showing ? "" : " hidden") << (x.enabled ? "" : " disabled") << "\n";
  }
}

}  // namespace ferrow::bed
