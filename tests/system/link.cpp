/*
 * Builds a slow link between two network namespaces and times TCP streams across it. Each
 * namespace gets a switch with an addressed tap adapter, a filter process joins the two switches,
 * and the link is handed out only after a byte has crossed it. That check uses the same stream
 * timing that callers use later. Sockets are opened on a short-lived thread inside the right
 * namespace, so the calling thread never leaves its own.
 */
#include "tests/system/link.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/tcp.h"
#include "tests/system/run.h"

namespace ferrow::bed {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t block = 131'072;
constexpr uint16_t streamPort = 39'500;

// A program inside the namespace that ends with the bed. Its standard input stays an open pipe:
// both vde programs take commands there and end when it closes.
result<std::unique_ptr<childProcess>> startIn(const std::string& ns, std::vector<std::string> argv) {
  invocation call;
  // setpriv and ip each replace themselves with the next program, so the death signal set first,
  // and the process id, end up belonging to the program in argv.
  call.argv = {
      program("setpriv").string(), "--pdeathsig", "KILL", program("ip").string(), "netns", "exec", ns};
  call.argv.insert(call.argv.end(), argv.begin(), argv.end());
  return childProcess::start(call, {.in = true, .out = false});
}

std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  ran r = run(argv);
  return r.ok() ? std::string() : "ip failed: " + r.out;
}

}  // namespace

std::string delayedLink::unavailable() {
  for (const char* tool : {"vde_switch", "wirefilter", "ip", "setpriv"})
    if (program(tool).empty()) return std::string(tool) + " is not installed (scripts/install-deps)";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun for tap adapters";
  return {};
}

result<std::unique_ptr<delayedLink>> delayedLink::make(const fs::path& dir, const std::string& nsA,
                                                       const std::string& nsB, linkShape shape) {
  if (std::string why = unavailable(); !why.empty()) return error{why, {}, {}};
  std::unique_ptr<delayedLink> l(new delayedLink());
  l->ns_[0] = nsA;
  l->ns_[1] = nsB;
  // These sockets are found by file path, which network namespaces do not separate, so the filter
  // can run in the first namespace and still reach the second one's switch.
  fs::path sockets[2] = {dir / "link-a.ctl", dir / "link-b.ctl"};
  for (int side = 0; side < 2; ++side) {
    std::error_code ec;
    // A folder left by an earlier link in the same dir would pass the readiness check below before
    // the new switch is up.
    fs::remove_all(sockets[side], ec);
    auto s = startIn(l->ns_[side],
                     {program("vde_switch").string(), "-s", sockets[side].string(), "-t", linkAdapter});
    if (!s) return s.err();
    l->switches_[side] = std::move(*s);
    bool ready = waitFor(
        [&] {
          // Both are needed before going on: the filter connects to the control socket, and the ip
          // commands below need the adapter.
          return fs::exists(sockets[side] / "ctl", ec) &&
                 run({"ip", "-n", l->ns_[side], "link", "show", linkAdapter}).ok();
        },
        5s, 20ms);
    if (!ready) return error{"vde_switch made no switch and tap in " + l->ns_[side], {}, {}};
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-n", l->ns_[side], "addr", "add", l->address(side) + "/24", "dev", linkAdapter},
             {"-n", l->ns_[side], "link", "set", linkAdapter, "up"},
         })
      if (std::string failed = ip(args); !failed.empty()) return error{failed, {}, {}};
  }
  // wirefilter takes the rate in bytes per second; the delay applies to each direction.
  auto f = startIn(
      l->ns_[0], {program("wirefilter").string(), "-v", sockets[0].string() + ":" + sockets[1].string(), "-d",
                  std::to_string(shape.oneWay.count()), "-b", std::to_string(shape.bitsPerSecond / 8)});
  if (!f) return f.err();
  l->filter_ = std::move(*f);
  // The filter has joined both switches once a connection crosses.
  bool crossing = false;
  auto until = steady::now() + 10s;
  while (!crossing && steady::now() < until) {
    // One byte over one connection. A failed dial or accept only means another try; the 10 s limit
    // is checked between tries, so the last one may run past it.
    auto r = plainStreams(*l, 1, 1);
    crossing = r.ok();
  }
  if (!crossing) return error{"nothing crosses the link between " + nsA + " and " + nsB, {}, {}};
  return l;
}

delayedLink::~delayedLink() {
  // The filter goes before the switches it is plugged into. A pointer is null when make gave up
  // before starting that process.
  for (auto* p : {&filter_, &switches_[1], &switches_[0]})
    if (*p) {
      (*p)->closeIn();
      (*p)->kill();
      (*p)->wait();
    }
}

result<void> inNamespace(const std::string& ns, const std::function<void()>& f) {
  result<void> out;
  // setns moves only the calling thread, so a thread made for this call enters the namespace and
  // ends there. It writes out without a lock, because out is read only after the join.
  std::jthread t([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out = error::sys("cannot open the namespace " + ns, errno);
      return;
    }
    int rc = ::setns(fd, CLONE_NEWNET);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      out = error::sys("cannot enter the namespace " + ns, err);
      return;
    }
    // An exception that left the thread function would end the whole test program, so it is turned
    // into an error here.
    try {
      f();
    } catch (const std::exception& e) {
      out = error{std::string("in ") + ns + ": " + e.what(), {}, {}};
    }
  });
  t.join();
  return out;
}

result<double> plainStreams(const delayedLink& link, int64_t n, int streams) {
  std::unique_ptr<tcpListener> listener;
  if (auto r = inNamespace(link.netns(1),
                           [&] { listener = std::make_unique<tcpListener>(link.address(1), streamPort); });
      !r)
    return r.err();
  std::vector<connPtr> out(static_cast<std::size_t>(streams)), in(static_cast<std::size_t>(streams));
  auto r = inNamespace(link.netns(0), [&] {
    // All dials finish before the first accept: the kernel completes the handshakes and queues the
    // connections on the listener.
    for (auto& c : out) c = dialTcp(link.address(1), streamPort, 3s);
  });
  if (!r) return r.err();
  try {
    // out[s] and in[s] are used as the two ends of one stream, so accepting has to follow the
    // order of dialling; shares can differ by a byte.
    for (auto& c : in) c = listener->accept(clock::now() + 3s);
  } catch (const std::exception& e) {
    return error{std::string("the link's streams were not accepted: ") + e.what(), {}, {}};
  }
  listener->close();

  // A link that stops carrying ends the run instead of stalling it: at least 1 MB/s is expected.
  auto deadline = clock::now() + 30s + std::chrono::seconds(n / 1'000'000);
  for (auto& c : out) c->setDeadline(deadline);
  for (auto& c : in) c->setDeadline(deadline);
  auto start = clock::now();
  std::vector<std::jthread> threads;
  // Stream s owns slots 2s for its sender and 2s + 1 for its receiver. No two threads write the
  // same string, so no lock is needed.
  std::vector<std::string> failures(static_cast<std::size_t>(2 * streams));
  for (int s = 0; s < streams; ++s) {
    // The first n % streams streams carry one byte more, so the shares add up to n: 10 bytes over
    // 3 streams give 4, 3 and 3.
    int64_t share = n / streams + (s < n % streams ? 1 : 0);
    auto guarded = [&failures](std::size_t slot, auto body) {
      // slot and body are copied because this closure runs on its thread after guarded has
      // returned.
      return [&failures, slot, body] {
        try {
          body();
        } catch (const std::exception& e) {
          failures[slot] = e.what();
        }
      };
    };
    threads.emplace_back(
        guarded(2 * static_cast<std::size_t>(s), [c = out[static_cast<std::size_t>(s)], share] {
          std::vector<char> buf(block, 'x');
          // The last write is cut to what is left: a share of 200,000 goes out as 131,072 and
          // 68,928 bytes, and left ends below zero.
          for (int64_t left = share; left > 0; left -= static_cast<int64_t>(block))
            c->writeAll(buf.data(),
                        static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(block))));
        }));
    threads.emplace_back(
        guarded(2 * static_cast<std::size_t>(s) + 1, [c = in[static_cast<std::size_t>(s)], share] {
          std::vector<char> buf(block);
          // A read may return less than a block, so the loop counts bytes up to the share instead
          // of counting reads.
          for (int64_t got = 0; got < share;) got += static_cast<int64_t>(c->readSome(buf.data(), block));
        }));
  }
  for (auto& t : threads) t.join();
  // The receivers are joined by now, so the time covers delivery on side 1 and not just the
  // sending; connecting came before the start.
  double seconds = std::chrono::duration<double>(clock::now() - start).count();
  for (auto& c : out) c->close();
  for (auto& c : in) c->close();
  for (const auto& f : failures)
    if (!f.empty()) return error{"a stream over the link failed: " + f, {}, {}};
  return seconds;
}

}  // namespace ferrow::bed
