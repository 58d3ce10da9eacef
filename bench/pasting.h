#pragma once
// What the paste benchmarks share: two instances with the file stream's hooks on one TLS
// connection, a paste between them, and the files they paste. The files lie in FERROW_BENCH_DIR,
// by default in /dev/shm where it exists: the figures are about the link and the threads, not
// about a shared disk's write-back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/tls_testing.h"
#include "files/staging/staging.h"
#include "files/stream/hooks.h"
#include "session/hub.h"

namespace ferrow::bench {

inline constexpr char pasteCode[] = "2468";
inline constexpr std::size_t fileBlock = 131'072;

[[noreturn]] inline void die(const char* bench, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", bench, what.c_str());
  std::exit(1);
}

inline double seconds(clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline bool waitUntil(const std::function<bool()>& f, clock::duration bound) {
  for (auto end = clock::now() + bound; clock::now() < end; std::this_thread::sleep_for(1ms))
    if (f()) return true;
  return false;
}

inline std::filesystem::path benchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  const char* where = std::getenv("FERROW_BENCH_DIR");
  fs::path base = where                          ? fs::path(where)
                  : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
  return base / name;
}

inline void emptyFolder(const std::filesystem::path& p) {
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
}

// n bytes, random (the same every run) or a hole.
inline void writeFile(const char* bench, const std::filesystem::path& p, int64_t n, bool sparse) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) die(bench, "cannot create " + p.string());
  if (sparse) {
    if (::ftruncate(fd, n) != 0) die(bench, "cannot size " + p.string());
  } else {
    std::mt19937_64 rng(42);
    std::vector<uint64_t> buf(fileBlock / 8);
    for (int64_t left = n; left > 0; left -= static_cast<int64_t>(fileBlock)) {
      for (auto& w : buf) w = rng();
      if (::write(fd, buf.data(), fileBlock) != static_cast<ssize_t>(fileBlock))
        die(bench, "cannot write " + p.string());
    }
  }
  ::close(fd);
}

// The seconds that n bytes take through one TLS stream: 128 KiB writes on the client end, 128 KiB
// reads filled in a loop on the server end, as the file stream does.
inline double tlsStream(const tlsPair& p, int64_t n) {
  auto start = clock::now();
  std::jthread writer([&] {
    std::vector<char> buf(fileBlock, 'x');
    for (int64_t left = n; left > 0; left -= static_cast<int64_t>(fileBlock))
      p.client->writeAll(buf.data(), static_cast<std::size_t>(std::min<int64_t>(left, fileBlock)));
  });
  std::vector<char> buf(fileBlock);
  for (int64_t got = 0; got < n;) {
    std::size_t filled = 0;
    auto want = static_cast<std::size_t>(std::min<int64_t>(n - got, fileBlock));
    while (filled < want) filled += p.server->readSome(buf.data() + filled, want - filled);
    got += static_cast<int64_t>(filled);
  }
  writer.join();
  return seconds(clock::now() - start);
}

struct pasteComputer {
  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  partialRecords partials;
  sessionHub sessions{settings, status, paused, hubParts{pasteCode, {}, streamHooks(partials, status)}};
  explicit pasteComputer(const std::filesystem::path& config) { recoverStaging(partials, config); }
};

inline node benchNode(const std::string& id) {
  node n;
  n.ID = id;
  n.DNSName = id;
  n.TailscaleIPs = {"100.64.0.1"};
  return n;
}

// Offers paths on from and pastes them on to, whose session with from is registered under
// fromID, into dest; the seconds from the paste request until everything is in place.
inline double pasteBetween(const char* bench, pasteComputer& from, pasteComputer& to,
                           const std::string& fromID, const std::vector<std::string>& paths,
                           const std::filesystem::path& dest) {
  clip files;
  files.kind = clipFiles;
  files.paths = paths;
  files.count = static_cast<int32_t>(paths.size());
  from.sessions.broadcastTo(files);
  auto e = to.sessions.events.takeUntil(clock::now() + 60s);
  if (!e) die(bench, "no offer arrived");
  peerPtr p = to.sessions.find(fromID);
  if (!p) die(bench, "no session");
  auto start = clock::now();
  if (!p->pull(dest.string(), e->x)) die(bench, "paste refused");
  if (!waitUntil([&] { return p->requested() == 0; }, 600s) || !p->ready)
    die(bench, "paste did not finish: " + to.status.fileStatus());
  return seconds(clock::now() - start);
}

// Two instances, "a" and "b", with one session over t (a holds the client end).
class pastePair {
 public:
  pastePair(const char* bench, const std::filesystem::path& dir, const tlsPair& t)
      : bench_(bench), a_(dir / "config-a"), b_(dir / "config-b") {
    a_.sessions.accept(t.client, benchNode("a"), benchNode("b"));
    b_.sessions.accept(t.server, benchNode("b"), benchNode("a"));
    if (!waitUntil(
            [&] {
              auto pa = a_.sessions.find("b"), pb = b_.sessions.find("a");
              return pa && pa->ready && pb && pb->ready;
            },
            20s))
      die(bench_, "sessions did not start");
  }

  // Offers paths on a and pastes them on b into dest; the seconds from the paste request until
  // everything is in place.
  double paste(const std::vector<std::string>& paths, const std::filesystem::path& dest) {
    return pasteBetween(bench_, a_, b_, "a", paths, dest);
  }

 private:
  const char* bench_;
  pasteComputer a_, b_;
};

}  // namespace ferrow::bench
