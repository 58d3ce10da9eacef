/*
 * Runs a live listener in a temporary folder and talks to its real unix socket, through
 * forwardSend and askToShow where the message is well formed and through raw bytes where its shape
 * or timing matters. What arrived is then read back with take and takeShow, as the main tick
 * would. The tests look straight after the sender got its answer, with no wait between, so they
 * also hold the listener to recording a request before it answers.
 */
#include "app/sendsocket.h"

#include "wire/frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Declared before the listener in each test, so it is destroyed after it: the listener can still
// remove its socket file from an existing folder.
struct scratch {
  fs::path path;
  scratch() {
    std::string t = (fs::temp_directory_path() / "ferrow-send-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer, and makes the folder for this
    // user alone (0700).
    path = ::mkdtemp(t.data());
  }
  ~scratch() { fs::remove_all(path); }
};

// Sends raw bytes and returns the answer byte, or -1 when none came.
int exchange(const fs::path& socket, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  (void)!::write(fd, bytes.data(), bytes.size());
  unsigned char answer = 0;
  // Waits until the listener answers or closes. A close without an answer reads 0 bytes and
  // becomes -1 below, so it is not mistaken for the refusal byte 0.
  ssize_t n = ::read(fd, &answer, 1);
  ::close(fd);
  return n == 1 ? answer : -1;
}

TEST(sendSocket, TheSameUserHandsOverItsFiles) {
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l) << l.err().text;
  struct stat st {};
  ASSERT_EQ(::lstat((dir.path / sendSocketName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits, which the line before has checked.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(forwardSend(dir.path, {"/home/u/a.txt", "/home/u/b/../c"}));
  auto got = (*l)->take();
  ASSERT_TRUE(got);
  // The second path was sent with its ".." and comes out cleaned.
  EXPECT_EQ(got->paths, (std::vector<std::string>{"/home/u/a.txt", "/home/u/c"}));
  EXPECT_EQ(got->lists, 1);
  // The first take emptied the batch.
  EXPECT_FALSE((*l)->take());
  EXPECT_EQ((*l)->refused, 0);
}

struct badCase {
  const char* what;
  std::string bytes;
};

TEST(sendSocket, MalformedListsAreRefused) {
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  // Writes the count as four little-endian bytes whatever follows, so that count and content can
  // disagree, which encodeSendList would not produce.
  auto withCount = [](int32_t count, const std::string& rest) {
    std::string s;
    appendLE(s, count);
    return s + rest;
  };
  std::string longPath;
  // Just the length field, 4,097, with none of the path's bytes behind it: the length alone must
  // be enough to refuse.
  appendLE(longPath, static_cast<int32_t>(sendPathMax + 1));
  // The empty path is a length of four zero bytes. The path with a NUL is built with its size, 4,
  // because a string made from the bare literal would end at "/a".
  const std::vector<badCase> cases = {
      {"too many paths", withCount(50'001, "")},
      {"a relative path", encodeSendList({"a.txt"})},
      {"an empty path", withCount(1, std::string(4, '\0'))},
      {"a path too long", withCount(1, longPath)},
      {"a NUL inside", encodeSendList({std::string("/a\0b", 4)})},
  };
  // Expects 0 and not -1: a malformed list gets an answer, it is not just cut off.
  for (const auto& c : cases) EXPECT_EQ(exchange(dir.path / sendSocketName, c.bytes), 0) << c.what;
  EXPECT_FALSE((*l)->take());
}

// A list without paths is a second start asking for the window: it is no list to send.
TEST(sendSocket, ASecondStartAsksForTheWindow) {
  scratch dir;
  // Nothing listens yet, so there is no socket to ask.
  EXPECT_FALSE(askToShow(dir.path));
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  EXPECT_FALSE((*l)->takeShow());
  EXPECT_TRUE(askToShow(dir.path));
  EXPECT_TRUE(askToShow(dir.path));
  EXPECT_TRUE((*l)->takeShow());  // once for both: the window shows once
  EXPECT_FALSE((*l)->takeShow());
  EXPECT_FALSE((*l)->take());
}

TEST(sendSocket, OtherUsersAreRefused) {
  scratch dir;
  // As if the running instance belonged to someone else: this process is then the other user.
  auto l = sendListener::open(dir.path, ::geteuid() + 1);
  ASSERT_TRUE(l);
  EXPECT_FALSE(forwardSend(dir.path, {"/home/u/a.txt"}));
  EXPECT_FALSE(askToShow(dir.path));
  // One for the list and one for the window request: the user is checked per connection, whatever
  // it carries.
  EXPECT_EQ((*l)->refused, 2);
  EXPECT_FALSE((*l)->take());
  EXPECT_FALSE((*l)->takeShow());
}

TEST(sendSocket, AnotherAccountIsRefusedEvenWhereTheFileWouldLetItIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  // Opened up on purpose, so that only the credential check stands in the way.
  ::chmod(dir.path.c_str(), 0755);
  ::chmod((dir.path / sendSocketName).c_str(), 0666);
  // The child has just the forking thread; the listener's threads go on in the parent and serve it
  // from there.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Status
    // 2 keeps a failed switch apart from a refused list, which is 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(forwardSend(dir.path, {"/tmp/x"}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ((*l)->refused, 1);
  EXPECT_FALSE((*l)->take());
}

TEST(sendSocket, NoRunningInstanceIsNoHandOver) {
  scratch dir;
  EXPECT_FALSE(forwardSend(dir.path, {"/a"}));
  {
    // The inner scope ends the listener, whose destructor takes the socket file along.
    auto l = sendListener::open(dir.path);
    ASSERT_TRUE(l);
  }
  EXPECT_FALSE(fs::exists(dir.path / sendSocketName));
  EXPECT_FALSE(forwardSend(dir.path, {"/a"}));
}

// Connected and silent: the kind of client that held up every real one behind it.
struct silentClients {
  std::vector<int> fds;
  silentClients(const fs::path& socket, std::size_t n) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socket.c_str());
    for (std::size_t i = 0; i < n; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Connecting succeeds as soon as the connection is queued, before it is accepted, so more
      // clients than are served at once can connect here.
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
      fds.push_back(fd);
    }
  }
  ~silentClients() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(sendSocket, SilentClientsDoNotKeepARealOneOut) {
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  // Twice as many as are served at once, all staying connected: the list behind them still gets
  // in before the sender gives up waiting.
  silentClients silent(dir.path / sendSocketName, 2 * sendClientsMax);
  // In numbers: 32 silent clients leave in two rounds of 16, each after 1,000 ms of silence, so
  // this list is served after about 2 s, within the 5,000 ms its sender waits.
  EXPECT_TRUE(forwardSend(dir.path, {"/home/u/a.txt"}));
  auto got = (*l)->take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->paths, std::vector<std::string>{"/home/u/a.txt"});
}

TEST(sendSocket, AListThatArrivesInPartsIsTakenWhileNoPauseIsTooLong) {
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  // Used here as the owner of one raw connection, which it closes at the end even when an
  // assertion leaves the test early.
  silentClients client(dir.path / sendSocketName, 1);
  int fd = client.fds[0];
  // 38 bytes: the count, then twice a length and 13 bytes of path. Cut into 12, 12 and 14, the
  // first part ends inside the first path and the second inside the second length, so the reader
  // has to put both together.
  std::string msg = encodeSendList({"/home/u/a.txt", "/home/u/b.txt"});
  // Three parts, each after a pause of half the silence limit: longer in all than the limit.
  std::size_t third = msg.size() / 3;
  for (std::string_view part :
       {std::string_view(msg).substr(0, third), std::string_view(msg).substr(third, third),
        std::string_view(msg).substr(2 * third)}) {
    // Three pauses of 500 ms make 1,500 ms, above the silence limit of 1,000 ms yet below the
    // 5,000 ms for the whole exchange.
    std::this_thread::sleep_for(sendClientLimit / 2);
    ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  }
  uint8_t answer = 0;
  ASSERT_EQ(::read(fd, &answer, 1), 1);
  EXPECT_EQ(answer, 1);
  auto got = (*l)->take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->paths, (std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"}));
}

TEST(sendSocket, ListsThatWaitAreTakenAsOne) {
  scratch dir;
  auto l = sendListener::open(dir.path);
  ASSERT_TRUE(l);
  EXPECT_TRUE(forwardSend(dir.path, {"/a", "/b"}));
  EXPECT_TRUE(forwardSend(dir.path, {"/b", "/c"}));
  EXPECT_TRUE(forwardSend(dir.path, {"/d"}));
  auto got = (*l)->take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->paths, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  // Counts the lists taken, also the one whose "/b" was already there.
  EXPECT_EQ(got->lists, 3);

  // What waits is bounded as one list is: a path beyond the limit is refused, one already there
  // is not.
  std::vector<std::string> full;
  // The take above left the batch empty, so exactly 50,000 paths fit. "/g" would be the 50,001st;
  // "/f/7" adds none.
  for (std::size_t i = 0; i < sendPathsMax; ++i) full.push_back("/f/" + std::to_string(i));
  EXPECT_TRUE(forwardSend(dir.path, full));
  EXPECT_FALSE(forwardSend(dir.path, {"/g"}));
  EXPECT_TRUE(forwardSend(dir.path, {"/f/7"}));
  got = (*l)->take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->paths.size(), sendPathsMax);
  // The full list and the one with "/f/7"; the refused one is not counted.
  EXPECT_EQ(got->lists, 2);
}

TEST(sendSocket, UnreadablePathsAreNamed) {
  scratch dir;
  auto file = dir.path / "a.txt";
  fs::create_directory(dir.path / "folder");
  { std::ofstream(file) << "a"; }
  struct pathCase {
    const char* what;
    std::vector<std::string> paths;
    // Empty, with err 0, where every path can be sent.
    std::string bad;
    int err = 0;
  };
  const std::vector<pathCase> cases = {
      {"a file and a folder", {file.string(), (dir.path / "folder").string()}, "", 0},
      {"a missing one after a good one",
       {file.string(), (dir.path / "gone").string()},
       (dir.path / "gone").string(),
       ENOENT},
      {"a path through a file", {(file / "x").string()}, (file / "x").string(), ENOTDIR},
      {"the first of two bad ones", {"/nonexistent/x", (file / "x").string()}, "/nonexistent/x", ENOENT},
  };
  for (const auto& c : cases) {
    auto got = firstUnreadable(c.paths);
    EXPECT_EQ(got ? got->path : "", c.bad) << c.what;
    EXPECT_EQ(got ? got->err : 0, c.err) << c.what;
  }
  // Root may read a file whatever its mode, so the case would fail for it.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    auto got = firstUnreadable({file.string()});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->err, EACCES);
  }
}

TEST(sendSocket, ArgumentsBecomeAbsolute) {
  char prog[] = "Ferrow", flag[] = "--send", rel[] = "docs/../a.txt", abs[] = "/srv/b/", empty[] = "";
  char* argv[] = {prog, flag, rel, abs, empty};
  // Starts at index 2, past the program and the flag. Of the three arguments left, the first is
  // cleaned by its text alone, so "docs" need not exist, the second loses its trailing slash, and
  // the empty one is dropped.
  auto got = sendArguments(5, argv, 2);
  EXPECT_EQ(got, (std::vector<std::string>{(fs::current_path() / "a.txt").string(), "/srv/b"}));
}

}  // namespace
}  // namespace ferrow
