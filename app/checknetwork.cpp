/*
 * Turns command-line arguments into a network check and its report, with the outcome as exit
 * status. The peer comes from the caller's setup, else from an argument, else from the trust
 * store, which is read only when the first two gave none. Arguments are settled before the check
 * starts, so a refused one prints no report.
 */
#include "app/checknetwork.h"

#include "app/folder.h"
#include "base/files.h"
#include "core/locale.h"
#include "direct/identity/trust.h"
#include "direct/net/ipv4.h"

namespace ferrow {

std::string pairedAddress(const std::filesystem::path& config) {
  auto content = readFile(config / trustFile, trustFileMax);
  if (!content) return {};
  std::string_view text = *content;
  // A text without a newline is taken whole, since find then gives npos.
  std::string_view group = text.substr(0, text.find('\n'));
  if (!codeOfGroupLine(group)) return {};
  for (const auto& [key, address] : parseTrust(text, group).saved)
    if (validIP(address)) return address;
  return {};
}

int checkNetworkCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                        checkSetup setup) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      // Repeating the flag is harmless, while a second address falls through to the usage error
      // because peer is already set.
      json = true;
    } else if (setup.peer.empty() && validIP(a)) {
      setup.peer = a;
    } else {
      std::fprintf(err, "%s\n", tr("用法：Ferrow --check-network [--json] [另一台电脑的 IPv4 地址]").c_str());
      return 2;
    }
  }
  if (setup.peer.empty())
    if (auto config = configPath()) setup.peer = pairedAddress(*config);
  std::vector<checkResult> results = runNetworkCheck(setup);
  std::string report = json ? reportJSON(results) : reportText(results);
  std::fwrite(report.data(), 1, report.size(), out);
  std::fflush(out);
  return allHold(results) ? 0 : 1;
}

}  // namespace ferrow
