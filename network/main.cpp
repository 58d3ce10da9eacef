// FerrowNetwork: the helper that Ferrow starts from the folder of its own executable.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "network/bridge/environment.h"
#include "network/bridge/runner.h"
#include "network/members/query.h"
#include "network/node/tailscaled.h"

int main(int argc, char** argv) {
  using namespace ferrow::bridge;
  std::string_view mode = argc == 2 ? argv[1] : "";
  // The app may have stopped reading; a lost line is no failure.
  ::signal(SIGPIPE, SIG_IGN);
  if (mode == "--local-peers") {
    std::string out = encodeMembers(localMembers()) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (mode == "--session") {
    cleanEnvironment();
    noticeWriter out(1);
    runSettings s;
    s.out = &out;
    // The daemon the app checked for before it started us; without one, our own lookup.
    if (const char* daemon = std::getenv(ferrow::embedded::daemonVariable); daemon && *daemon) {
      ferrow::embedded::tailscaledNode::options o;
      o.program = daemon;
      s.makeNode = [o] { return std::make_unique<ferrow::embedded::tailscaledNode>(o); };
    }
    auto r = run(s);
    if (r) return 0;
    out.emit(errorNotice(r.error()));
    std::fprintf(stderr, "FerrowNetwork: %s\n", r.error().text.c_str());
    return 1;
  }
  std::fputs("usage: FerrowNetwork --local-peers | --session\n", stderr);
  return 0;
}
