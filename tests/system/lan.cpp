/*
 * Builds the LAN by running the `ip` tool, with each failed command handed back as an error
 * carrying its text and output. up() has to succeed before join() or plug(), which attach adapters
 * to the bridge it makes. Namespaces are noted in made_ as soon as they exist, so the destructor
 * removes them even when a later step failed. Cutting an adapter needs no lan object, just the
 * namespace and adapter names. sweep() reads the process id back out of the names to find
 * leftovers.
 */
#include "tests/system/lan.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/system/run.h"

namespace ferrow::bed {
namespace {

// Keeps the prefixes of several lans in one process apart: in process 4242 the second one gets
// "fwsys-4242-1-".
std::atomic<int> runs{0};

result<void> ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  ran r = run(argv);
  if (r.ok()) return {};
  std::string cmd;
  for (const auto& a : argv) cmd += a + " ";
  return error{cmd + "failed: " + r.out, {}, {}};
}

// Signal 0 delivers nothing and just tests whether the process exists; EPERM means it exists but
// belongs to another user.
bool alive(int pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

lan::lan(std::string subnet, int prefixLength)
    : subnet_(std::move(subnet)),
      prefixLength_(prefixLength),
      prefix_(std::string(namePrefix) + std::to_string(::getpid()) + "-" + std::to_string(runs++) + "-") {}

lan::~lan() {
  // Computers first (they were made after the switch), the switch last.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) removeNamespace(*it);
}

result<void> lan::up() {
  switch_ = prefix_ + "switch";
  if (auto r = ip({"netns", "add", switch_}); !r) return r;
  made_.push_back(switch_);
  if (auto r = ip({"-n", switch_, "link", "add", "br0", "type", "bridge"}); !r) return r;
  return ip({"-n", switch_, "link", "set", "br0", "up"});
}

result<std::string> lan::join(const std::string& name, int host) {
  std::string ns = prefix_ + name;
  if (auto r = ip({"netns", "add", ns}); !r) return r.err();
  made_.push_back(ns);
  if (auto r = ip({"-n", ns, "link", "set", "lo", "up"}); !r) return r.err();
  if (auto r = plug(ns, "eth0", host); !r) return r.err();
  return ns;
}

result<void> lan::plug(const std::string& ns, const std::string& adapter, int host) {
  std::string port = "p" + std::to_string(host);
  std::string cidr = address(host) + "/" + std::to_string(prefixLength_);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-n", switch_, "link", "add", port, "type", "veth", "peer", "name", adapter, "netns", ns},
           {"-n", switch_, "link", "set", port, "master", "br0", "up"},
           {"-n", ns, "addr", "add", cidr, "broadcast", "+", "dev", adapter},
           {"-n", ns, "link", "set", adapter, "up"},
       })
    if (auto r = ip(args); !r) return r;
  return {};
}

result<std::string> lan::isolated(const std::string& name) {
  std::string ns = prefix_ + name;
  if (auto r = ip({"netns", "add", ns}); !r) return r.err();
  made_.push_back(ns);
  if (auto r = ip({"-n", ns, "link", "set", "lo", "up"}); !r) return r.err();
  return "/run/netns/" + ns;
}

// The table is separate so that mending can drop it whole. Priority -300 puts both hooks ahead of
// ordinary filter chains at 0, and adapters other than the named one still pass.
result<void> cutAdapter(const std::string& ns, const std::string& adapter) {
  std::string q = "\"" + adapter + "\"";
  std::string rules =
      "add table inet fwcut; "
      "add chain inet fwcut in { type filter hook input priority -300; }; "
      "add chain inet fwcut out { type filter hook output priority -300; }; "
      "add rule inet fwcut in iifname " +
      q + " drop; add rule inet fwcut out oifname " + q + " drop";
  ran r = run({"ip", "netns", "exec", ns, "nft", rules});
  if (!r.ok()) return error{"nft could not cut " + adapter + ": " + r.out, {}, {}};
  return {};
}

result<void> mendAdapter(const std::string& ns) {
  ran r = run({"ip", "netns", "exec", ns, "nft", "delete table inet fwcut"});
  if (!r.ok()) return error{"nft could not mend: " + r.out, {}, {}};
  return {};
}

// Gives up waiting after 20 rounds of 50 ms, about a second, and tries the removal anyway.
void removeNamespace(const std::string& ns) {
  // Kill until empty: a dying parent may still start a child.
  for (int round = 0; round < 20; ++round) {
    ran pids = run({"ip", "netns", "pids", ns});
    std::istringstream in(pids.out);
    int pid = 0, n = 0;
    while (in >> pid) {
      ::kill(pid, SIGKILL);
      ++n;
    }
    if (n == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  (void)run({"ip", "netns", "del", ns});
}

// The pattern takes 4242 from "fwsys-4242-0-switch". This run's own names stay, since its process
// is alive.
void lan::sweep() {
  static const std::regex ours("^" + std::string(namePrefix) + "([0-9]+)-");
  std::smatch m;
  std::istringstream in(run({"ip", "netns", "list"}).out);
  for (std::string line; std::getline(in, line);) {
    std::string ns = line.substr(0, line.find(' '));
    if (std::regex_search(ns, m, ours) && !alive(std::stoi(m[1]))) removeNamespace(ns);
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
    std::string name = e.path().filename().string();
    if (std::regex_search(name, m, ours) && !alive(std::stoi(m[1])))
      std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace ferrow::bed
