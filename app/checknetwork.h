#pragma once
// "Ferrow --check-network [--json] [ADDRESS]": the network check on the command line, for a bug
// report or a script; it needs no display and starts nothing of the app.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "direct/check/check.h"

namespace ferrow {

inline constexpr const char* checkNetworkFlag = "--check-network";

// The address of a computer paired under the trust store in config; empty when none is known.
std::string pairedAddress(const std::filesystem::path& config);

// Runs the check with the arguments after the flag and prints its report to out: 0 when every
// check holds, 1 when one does not, 2 for arguments it does not take (told on err).
int checkNetworkCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                        checkSetup setup = {});

}  // namespace ferrow
