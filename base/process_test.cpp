/*
 * Starts real programs, mostly /bin/sh scripts, and checks what the process functions report about
 * them against what the scripts print about themselves. One-shot runs go through sh() and
 * runCaptured, which yields status, output and limit flags together; the detached start and the
 * piped child are driven step by step. Time limits of 200 ms are set against sleeps of 30 s, so a
 * kill that fails shows up as a long run. The tests need a Linux /proc and leave
 * FERROW_PROCESS_TEST set in the test process.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// The 10 s limit turns a script that hangs into a timedOut result instead of a stuck test run.
captureRequest sh(const std::string& script) {
  captureRequest s;
  s.program.argv = {"/bin/sh", "-c", script};
  s.timeLimit = 10s;
  return s;
}

TEST(Process, ExitStatusOutputAndEnvironment) {
  ::setenv("FERROW_PROCESS_TEST", "inherited", 1);
  struct runCase {
    const char* name;
    captureRequest request;
    int code, signal;
    std::string out;
  };
  // ${NAME-unset} prints "unset" only when the variable is absent, so this shows that env replaces
  // the inherited environment and adds nothing to it.
  auto withEnv = sh("printf '%s-%s-%s' \"$A\" \"$B\" \"${FERROW_PROCESS_TEST-unset}\"");
  withEnv.program.env = std::vector<std::string>{"A=1", "B=two words"};
  auto extended = sh("printf '%s/%s' \"$FERROW_PROCESS_TEST\" \"$EXTRA\"");
  // Must come after the setenv above, since currentEnvironment copies the variables as they are at
  // this moment.
  extended.program.env = currentEnvironment();
  extended.program.env->push_back("EXTRA=x");
  auto inDir = sh("pwd");
  inDir.program.dir = "/usr";
  auto withInput = sh("tr a-z A-Z");
  withInput.input = "hello";

  const std::vector<runCase> cases = {
      {"success", sh("printf hello"), 0, 0, "hello"},
      {"exit code", sh("echo out; exit 3"), 3, 0, "out\n"},
      {"killed by a signal", sh("kill -TERM $$"), -1, SIGTERM, ""},
      {"stderr is not captured", sh("echo err >&2; printf ok"), 0, 0, "ok"},
      {"inherited environment", sh("printf %s \"$FERROW_PROCESS_TEST\""), 0, 0, "inherited"},
      {"environment of our choosing", withEnv, 0, 0, "1-two words-unset"},
      {"caller's environment extended", extended, 0, 0, "inherited/x"},
      {"working directory", inDir, 0, 0, "/usr\n"},
      {"standard input", withInput, 0, 0, "HELLO"},
      {"no input means /dev/null", sh("cat; printf end"), 0, 0, "end"},
  };
  for (const auto& c : cases) {
    auto r = runCaptured(c.request);
    ASSERT_TRUE(r) << c.name << ": " << r.err().text;
    EXPECT_EQ(r->status.code, c.code) << c.name;
    EXPECT_EQ(r->status.signal, c.signal) << c.name;
    EXPECT_EQ(r->out, c.out) << c.name;
    EXPECT_FALSE(r->timedOut) << c.name;
    EXPECT_FALSE(r->truncated) << c.name;
    // The exit code alone decides ok() here because no case reaches a limit, and death by a signal
    // leaves code at -1.
    EXPECT_EQ(r->ok(), c.code == 0) << c.name;
  }
}

TEST(Process, OnlyStandardDescriptorsReachTheProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  ASSERT_EQ(::dup2(fds[0], 50), 50);
  // For 50 the [ test fails, which makes the shell's exit code 1 on the good path. Hence the
  // output is checked and ok() is not.
  auto r = runCaptured(sh("for n in 0 1 2 50; do [ -e /proc/self/fd/$n ] && printf '%s ' $n; done"));
  ::close(50), ::close(fds[0]), ::close(fds[1]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0 1 2 ");
}

TEST(Process, BigInputAndOutputDoNotDeadlock) {
  // Far more than a pipe buffer each way, while the program writes as it reads.
  std::string in(4 << 20, '\0');
  // The 26-letter pattern does not divide a 64 KiB read evenly (65536 % 26 = 16), so chunks put
  // together in the wrong order would not compare equal.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>('a' + i % 26);
  auto request = sh("cat");
  request.input = in;
  auto r = runCaptured(request);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, in);
}

TEST(Process, OutputCap) {
  auto exact = sh("printf abc");
  // Exactly at the cap: 3 bytes arrive with room for 3, and only more than the room counts as
  // truncated.
  exact.outputLimit = 3;
  auto r = runCaptured(exact);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->truncated);
  EXPECT_TRUE(r->ok());

  // Endless output: the capture stops at the cap and the program dies on its next write.
  auto endless = sh("while :; do echo 0123456789; done");
  // Each line is 11 bytes, so 1000 falls 10 bytes into the 91st line: the cap cuts by bytes, not
  // by lines.
  endless.outputLimit = 1000;
  r = runCaptured(endless);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  EXPECT_FALSE(r->timedOut);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->out.substr(0, 11), "0123456789\n");
}

TEST(Process, TimeLimitKills) {
  // exec lets sleep take over the shell's process, so the kill also closes the output pipe and no
  // grandchild holds it open.
  auto slow = sh("printf started; exec sleep 30");
  slow.timeLimit = 200ms;
  auto start = clock::now();
  auto r = runCaptured(slow);
  ASSERT_TRUE(r);
  EXPECT_LT(clock::now() - start, 10s);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->status.signal, SIGKILL);
  EXPECT_EQ(r->out, "started");
  EXPECT_FALSE(r->ok());
}

TEST(Process, OutputHeldByAGrandchildIsAbandonedAfterTheGrace) {
  // The shell is killed, but the background sleep keeps the output pipe open for 30 s.
  auto request = sh("sleep 30 & echo $!; wait");
  request.timeLimit = 200ms;
  auto start = clock::now();
  auto r = runCaptured(request);
  auto took = clock::now() - start;
  ASSERT_TRUE(r);
  // Output read before the kill is kept, so the id printed by echo is there. The kill reached only
  // the shell; the sleep has to be ended here.
  pid_t grandchild = std::stoi(r->out);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(r->timedOut);
  // The kill comes no earlier than 200 ms and the pipe is abandoned 300 ms after it, so 500 ms is
  // the least a run can take.
  EXPECT_GE(took, 200ms + processPipeGrace);
  EXPECT_LT(took, 10s);
}

TEST(Process, ProgramThatClosesItsOutputButRunsOn) {
  // End of output finishes the read loop early; the limit is then enforced by the wait for the
  // program's end.
  auto request = sh("exec >&-; sleep 30");
  request.timeLimit = 200ms;
  auto r = runCaptured(request);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->status.signal, SIGKILL);
}

TEST(Process, StartFailures) {
  captureRequest missing;
  missing.program.argv = {"/nonexistent/program"};
  auto r = runCaptured(missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.err().is(ENOENT)) << r.err().text;

  auto badDir = sh("true");
  badDir.program.dir = "/nonexistent/folder";
  EXPECT_FALSE(runCaptured(badDir));

  // An empty argv is refused before argv[0] is looked at.
  EXPECT_FALSE(runCaptured(captureRequest{}));
}

TEST(Process, DetachedProgramRunsInASessionOfItsOwnWithNothingInherited) {
  auto out = std::filesystem::temp_directory_path() / ("ferrow-detached-" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  ASSERT_EQ(::dup2(fds[0], 50), 50);
  // The argument after the script becomes $0, so the path needs no quoting inside it. $$ stays the
  // main shell's id even within $( ), so the links read are that shell's own, collected before
  // echo redirects anything.
  invocation call;
  // Session id, then which descriptors exist and where the standard ones lead.
  call.argv = {"/bin/sh", "-c",
               "r=$(cut -d' ' -f6 /proc/$$/stat; for n in 0 1 2 50; do if [ -e /proc/$$/fd/$n ]; then "
               "readlink /proc/$$/fd/$n; fi; done); echo \"$r\" > \"$0\"",
               out.string()};
  auto pid = startDetached(call);
  ::close(50), ::close(fds[0]), ::close(fds[1]);
  ASSERT_TRUE(pid) << pid.err().text;
  int st = 0;
  // Reaping is the caller's job after startDetached, and waiting also ensures the file is complete
  // before it is read.
  ASSERT_EQ(::waitpid(*pid, &st, 0), *pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // A session leader's session id equals its process id. Descriptor 50 would add a fourth path.
  EXPECT_EQ(got.str(), std::to_string(*pid) + "\n/dev/null\n/dev/null\n/dev/null\n");
  std::filesystem::remove(out);

  invocation missing;
  missing.argv = {"/nonexistent/program", "--upgraded"};
  auto failed = startDetached(missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.err().is(ENOENT)) << failed.err().text;
  EXPECT_FALSE(startDetached(invocation{}));
}

TEST(Process, LongRunningChildWithPipes) {
  invocation call;
  call.argv = {"/bin/cat"};
  auto c = childProcess::start(call, {true, true});
  ASSERT_TRUE(c) << c.err().text;
  ASSERT_TRUE((*c)->writeIn("line\n"));
  char buf[16];
  std::string got;
  // One read may return only part of the line, so collect until all 5 bytes are in.
  while (got.size() < 5) {
    auto n = (*c)->readOut(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "line\n");
  (*c)->closeIn();
  // cat ends once its input is closed; with the input still open this read would block for good.
  auto n = (*c)->readOut(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE((*c)->wait().success());
  EXPECT_TRUE((*c)->wait().success());  // reaped once, answered again

  // Writing to a program that has gone gives EPIPE, not a SIGPIPE that ends the test.
  call.argv = {"/bin/sh", "-c", "exit 0"};
  // The parent's copy of the read end is closed during start, so once the program has ended the
  // pipe has no reader left.
  c = childProcess::start(call, {true, false});
  ASSERT_TRUE(c);
  (*c)->wait();
  auto w = (*c)->writeIn("x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.err().is(EPIPE));
}

TEST(Process, KillFromAnotherThread) {
  invocation call;
  call.argv = {"/bin/sleep", "30"};
  auto c = childProcess::start(call, {});
  ASSERT_TRUE(c);
  // A deadline that passes neither kills nor reaps, so the same child can be waited for again
  // below.
  EXPECT_EQ((*c)->waitUntil(clock::now() + 50ms), std::nullopt);
  auto waiter = std::async(std::launch::async, [&] { return (*c)->wait(); });
  // Gives the waiter time to block in poll, which it does without holding the mutex.
  std::this_thread::sleep_for(50ms);
  (*c)->kill();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get().signal, SIGKILL);
  (*c)->kill();  // after the end: harmless
}

}  // namespace
}  // namespace ferrow
