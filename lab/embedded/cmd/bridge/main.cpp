// FerrowNetwork: the helper that Ferrow starts from the folder of its own executable.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "embedded/cmd/bridge/query.h"

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--local-peers") {
    std::string out = ferrow::bridge::encodeMembers(ferrow::bridge::localMembers()) + "\n";
    // The app may have stopped reading; a lost answer is no failure of the query.
    ::signal(SIGPIPE, SIG_IGN);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (mode == "--session") {
    // The error notice the app reads from a session that could not run.
    std::fputs(
        R"({"State":"error","Self":"","URL":"","IP":"","Token":"","Devices":null,"Port":0,"Client":false})"
        "\n",
        stdout);
    std::fflush(stdout);
    std::fputs("FerrowNetwork: --session is not available in this build\n", stderr);
    return 1;
  }
  std::fputs("usage: FerrowNetwork --local-peers | --session\n", stderr);
  return 1;
}
