/*
 * Hands file paths from a newly started process to the running instance over a Unix socket in the
 * configuration folder. The sender writes one encoded list and waits for a one-byte answer, where
 * 1 means taken; an empty list asks for the window instead. The listener accepts on one thread,
 * serves each client on another and merges accepted lists into a batch that take() empties.
 * clientsMu_ guards the client list, batchMu_ the batch.
 */
#include "app/sendsocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/socketio.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sendBacklog = 64;

result<sockaddr_un> addressOf(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The size must stay below the array's, so that the zeroed structure keeps a terminating NUL:
  // with Linux's 108 bytes, a path of 107 still fits.
  if (path.string().size() >= sizeof a.sun_path) return error::sys(path.string(), ENAMETOOLONG);
  std::memcpy(a.sun_path, path.c_str(), path.string().size());
  return a;
}

}  // namespace

// The count comes first, then each path as its length and bytes, integers in little-endian order.
// {"/a"} becomes 01 00 00 00, 02 00 00 00, 2F 61; an empty list is four zero bytes.
std::string encodeSendList(const std::vector<std::string>& paths) {
  std::string out;
  appendLE(out, static_cast<int32_t>(paths.size()));
  for (const auto& p : paths) {
    appendLE(out, static_cast<int32_t>(p.size()));
    out += p;
  }
  return out;
}

// An existing socket file would make bind fail with EADDRINUSE, so it is removed first, even if
// another listener still uses it. The caller must therefore be the folder's only instance.
result<std::unique_ptr<sendListener>> sendListener::open(const fs::path& folder, uid_t allowed) {
  fs::path path = folder / sendSocketName;
  auto a = addressOf(path);
  if (!a) return a.err();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error::sys("socket", errno);
  ::unlink(path.c_str());
  // Made without any access for others from the start, not narrowed after binding.
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a);
  int bindErr = errno;
  ::umask(old);
  if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, sendBacklog) != 0) {
    // After a failed bind the later calls are skipped and the saved bindErr counts; otherwise
    // errno still belongs to the chmod or listen that failed.
    int e = rc != 0 ? bindErr : errno;
    ::close(fd);
    ::unlink(path.c_str());
    return error::sys(path.string(), e);
  }
  return std::unique_ptr<sendListener>(new sendListener(fd, path, allowed));
}

sendListener::sendListener(int fd, fs::path path, uid_t allowed)
    : fd_(fd), path_(std::move(path)), allowed_(allowed) {
  // Without the pipe the accept loop still stops, because its poll returns after at most a second.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  task_ = std::jthread([this] { acceptLoop(); });
}

sendListener::~sendListener() {
  {
    // Under the lock, so an accept loop waiting for a free place sees it.
    std::lock_guard lock(clientsMu_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  slotFree_.notify_all();
  // The accept thread ends first, so no client can join the list after the swap below.
  task_.join();
  std::list<client> left;
  {
    std::lock_guard lock(clientsMu_);
    for (auto& c : clients_) c.io->close();
    // Moved out so that the joins happen without clientsMu_: each serving thread takes that lock
    // to mark itself over, and joining under it would deadlock.
    left.swap(clients_);
  }
  left.clear();  // joins them
  ::close(fd_);
  for (int w : wake_)
    if (w >= 0) ::close(w);
  ::unlink(path_.c_str());
}

std::optional<sendBatch> sendListener::take() {
  std::lock_guard lock(batchMu_);
  if (batch_.lists == 0) return std::nullopt;
  sendBatch out = std::move(batch_);
  batch_ = {};
  // Forgotten with the batch, so the same path can be sent again later.
  batched_.clear();
  return out;
}

// Takes a list whole or not at all. With /a already batched, the list /a, /b counts one fresh path
// and adds only /b.
bool sendListener::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(batchMu_);
  std::size_t fresh = 0;
  for (const auto& p : paths) fresh += batched_.contains(p) ? 0 : 1;
  if (batch_.paths.size() + fresh > sendPathsMax) return false;
  for (const auto& p : paths)
    if (batched_.insert(p).second) batch_.paths.push_back(p);
  ++batch_.lists;
  return true;
}

void sendListener::acceptLoop() {
  while (!stopping_) {
    {
      // A full house leaves the next client in the backlog until a place is free.
      std::unique_lock lock(clientsMu_);
      // Erasing a finished client joins its thread while clientsMu_ is held. That cannot deadlock,
      // because the thread needs the lock no more once it has set over.
      clients_.remove_if([](const client& c) { return c.over->load(); });
      slotFree_.wait(lock, [this] {
        clients_.remove_if([](const client& c) { return c.over->load(); });
        return stopping_ || clients_.size() < sendClientsMax;
      });
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(p, wake_[0] >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) return;
    // A timeout, a signal and the wake-up byte all lead back to the test of stopping_.
    if (stopping_ || n <= 0 || !(p[0].revents & POLLIN)) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred who{};
    socklen_t len = sizeof who;
    // The kernel reports the peer's user, so another user's client is dropped before a byte of it
    // is read.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0 || who.uid != allowed_) {
      ++refused;
      ::close(c);
      continue;
    }
    auto io = std::make_shared<socketIo>(c);
    auto over = std::make_shared<std::atomic<bool>>(false);
    // Held while the thread starts, so even the shortest exchange finds its entry listed before it
    // can mark itself over.
    std::lock_guard lock(clientsMu_);
    clients_.push_back({io, std::jthread([this, io, over] {
                          serve(*io);
                          {
                            // Under the lock, so the accept loop cannot miss the wake-up.
                            std::lock_guard done(clientsMu_);
                            *over = true;
                          }
                          slotFree_.notify_all();
                        }),
                        over});
  }
}

void sendListener::serve(socketIo& io) {
  const auto end = clock::now() + sendExchangeLimit;
  // A long list arrives in many reads: the silence between them is what is limited.
  auto readSome = [&](void* into, std::size_t n) {
    io.setReadDeadline(std::min(end, clock::now() + sendClientLimit));
    return io.readSome(into, n);
  };
  io.setWriteDeadline(end);
  // Stays 0, a refusal, unless the window was asked for or add() took the whole list.
  uint8_t answer = 0;
  try {
    auto readU32 = [&] {
      unsigned char b[4];
      for (std::size_t got = 0; got < 4;) got += readSome(b + got, 4 - got);
      // Widened before shifting, since a high byte of 0x80 or more would overflow a signed int. 2C
      // 01 00 00 gives 300.
      return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    };
    uint32_t count = readU32();
    if (count == 0) {
      showAsked_ = true;
      answer = 1;
    } else if (count <= sendPathsMax) {
      std::vector<std::string> paths;
      bool sound = true;
      for (uint32_t i = 0; i < count && sound; ++i) {
        uint32_t n = readU32();
        // Checked before the string is allocated, so a client cannot demand an arbitrary amount of
        // memory; p[0] below also relies on n being at least 1.
        if (n < 1 || n > sendPathMax) {
          sound = false;
          break;
        }
        std::string p(n, '\0');
        for (std::size_t got = 0; got < n;) got += readSome(p.data() + got, n - got);
        fs::path clean = fs::path(p).lexically_normal();
        // Tests the path as received, while the normalised form is stored: /x/../b is kept as /b,
        // which lets add() recognise duplicates.
        sound = p[0] == '/' && p.find('\0') == std::string::npos;
        paths.push_back(clean.string());
      }
      if (sound && add(paths)) answer = 1;
    }
    io.writeAll(&answer, 1);
  } catch (const abortError&) {
    // A client that breaks off or takes too long gets nothing.
  }
}

namespace {

// One message to the running instance and its one-byte answer: true when it took it.
bool handOver(const fs::path& folder, const std::string& message) {
  auto a = addressOf(folder / sendSocketName);
  if (!a) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    ::close(fd);
    return false;
  }
  socketIo io(fd);
  io.setReadDeadline(clock::now() + sendExchangeLimit);
  io.setWriteDeadline(clock::now() + sendExchangeLimit);
  try {
    io.writeAll(message.data(), message.size());
    uint8_t answer = 0;
    io.readSome(&answer, 1);
    // An answer that never arrives leaves 0 and counts as a refusal.
    return answer == 1;
  } catch (const abortError&) {
    return false;
  }
}

}  // namespace

bool forwardSend(const fs::path& folder, const std::vector<std::string>& paths) {
  // An empty list is stopped here because its encoding would ask for the window.
  return !paths.empty() && handOver(folder, encodeSendList(paths));
}

bool askToShow(const fs::path& folder) {
  return handOver(folder, encodeSendList({}));
}

std::optional<unreadablePath> firstUnreadable(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return unreadablePath{p, errno};
    // A folder needs search permission besides read, or its entries could be listed but not
    // opened.
    if (::access(p.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK) != 0) return unreadablePath{p, errno};
  }
  return std::nullopt;
}

std::vector<std::string> sendArguments(int argc, char** argv, int first) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  for (int i = first; i < argc; ++i) {
    fs::path p = argv[i];
    if (p.empty()) continue;
    // Resolved here because the running instance has its own working directory and serve() refuses
    // relative paths. From /home/u, docs/../a/ becomes /home/u/a/ and then loses its final slash;
    // the root alone keeps it.
    if (p.is_relative()) p = here / p;
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    out.push_back(s);
  }
  return out;
}

}  // namespace ferrow
