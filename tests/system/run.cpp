/*
 * Finds a tool, runs it through a shell that merges its two output streams, and reduces the
 * outcome to one text and one exit code. Failures to find or start the tool are reported in that
 * same text, so a caller can print it whatever happened.
 */
#include "tests/system/run.h"

#include <unistd.h>

#include <cstdlib>

#include "base/process.h"

namespace ferrow::bed {

std::filesystem::path program(const std::string& name) {
  std::vector<std::string> dirs = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                   "/usr/bin",        "/sbin",          "/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    // Empty entries are skipped: "/a::/b" adds /a and /b. The last entry ends at p.size(), so at
    // becomes p.size() + 1 and the loop stops.
    for (std::size_t at = 0; at <= p.size();) {
      std::size_t end = p.find(':', at);
      if (end == std::string::npos) end = p.size();
      if (end > at) dirs.push_back(p.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const auto& d : dirs) {
    std::filesystem::path f = std::filesystem::path(d) / name;
    if (::access(f.c_str(), X_OK) == 0) return f;
  }
  return {};
}

std::vector<std::string> withEnv(std::vector<std::string> base, const std::vector<std::string>& extra) {
  for (const auto& e : extra) {
    // The key keeps its '=', so "PATH=/x" replaces PATH but not PATHS. Entries need a '=': without
    // one the key is empty and matches everything in base.
    std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(base, [&](const std::string& b) { return b.starts_with(key); });
    base.push_back(e);
  }
  return base;
}

ran run(const std::vector<std::string>& argv, const runOptions& o) {
  ran r;
  if (argv.empty()) return r;
  std::filesystem::path tool =
      argv[0].find('/') == std::string::npos ? program(argv[0]) : std::filesystem::path(argv[0]);
  if (tool.empty()) {
    r.out = argv[0] + ": not installed";
    return r;
  }
  captureRequest request;
  // The shell folds standard error into the captured output.
  request.program.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", tool.string()};
  // The tool's path is the shell's $0 and these become "$@", so spaces and quotes in arguments
  // need no escaping.
  request.program.argv.insert(request.program.argv.end(), argv.begin() + 1, argv.end());
  if (!o.env.empty()) request.program.env = withEnv(currentEnvironment(), o.env);
  request.input = o.input;
  request.timeLimit = o.limit;
  request.outputLimit = 64 << 20;
  auto c = runCaptured(request);
  if (!c) {
    r.out = argv[0] + ": " + c.err().text;
    return r;
  }
  r.out = std::move(c->out);
  if (c->timedOut) r.out += "\n(" + argv[0] + " ran too long)";
  r.code = c->timedOut || !c->status.exited() ? -1 : c->status.code;
  return r;
}

}  // namespace ferrow::bed
