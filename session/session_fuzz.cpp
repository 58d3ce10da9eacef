// Arbitrary bytes as the other side of a session. The first byte picks the stage: even, the bytes
// are the other side of the hello; odd, the harness answers the hello and the start marker
// correctly and the bytes are its frame stream. The harness then ends its writing half and reads
// whatever the session answers until the session closes.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "base/tcp.h"
#include "session/hub.h"
#include "wire/hello.h"

using namespace ferrow;
using namespace std::chrono_literals;

namespace {

constexpr char code[] = "2468";

node named(const char* id) {
  node n;
  n.ID = id;
  n.DNSName = id;
  return n;
}

// Ends the harness's writing half only, so the session reads to the end and its answers still
// have somewhere to go.
void endWriting(const connPtr& c) {
  if (auto* t = dynamic_cast<tcpConn*>(c.get()))
    ::shutdown(t->io()->fd(), SHUT_WR);
  else
    c->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool frames = data[0] & 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;

  settingsRef settings;
  statusBoard status;
  std::atomic<bool> paused{false};
  sessionTimes times;
  times.hello = 3s;
  times.readIdle = 3s;
  times.writeIdle = 3s;
  sessionHub h(settings, status, paused, hubParts{code}, times);

  auto [mine, theirs] = socketPair();
  h.accept(theirs, named("fuzz-self"), named("fuzz-other"));
  std::jthread drain([&h] {
    while (h.events.take()) {
    }
  });
  try {
    mine->setDeadline(clock::now() + 5s);
    if (frames) {
      auth(*mine, helloRole::dialler, code, "fuzz-other", "fuzz-self", false, false);
      mine->writeAll(&startMarker, 1);
      mine->readU8();
    }
  } catch (const abortError&) {
  }
  std::jthread answers([c = mine] {
    char buf[65536];
    try {
      for (;;) c->readSome(buf, sizeof buf);
    } catch (const abortError&) {
    }
  });
  try {
    if (n > 0) mine->writeAll(bytes, n);
  } catch (const abortError&) {
    // The session closed first: what it read is what counts.
  }
  endWriting(mine);
  answers.join();
  h.shutdown();
  drain.join();
  return 0;
}
