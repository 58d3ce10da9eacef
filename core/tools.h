#pragma once
// The network-tool table compiled into the program: VPN and overlay tools, how their adapters are
// named, and where to download them. Read-only after the first use and shared freely.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace ferrow {

struct networkTool {
  std::string Key;                 // adapter key, provider and path-class suffix
  std::string Name;                // display name
  std::string URL;                 // official download page (https)
  std::vector<std::string> Hints;  // lower-case words naming the tool's adapters
  bool Windows = false;            // the tool exists for Windows only
  // One per hint: the hint as a whole word, "(^|[^a-z0-9])" hint "([^a-z]|$)".
  std::vector<std::shared_ptr<const re2::RE2>> matches;
};

// A table's rows in its order, or what is wrong with it.
result<std::vector<networkTool>> decodeTools(std::string_view text);

// Decodes the table compiled into the program; start-up calls it first and stops with its error.
result<void> loadNetworkTools();
// The compiled table in its order. A table that does not decode aborts the program here, since it
// is part of the build and start-up has already refused to run with it.
const std::vector<networkTool>& networkTools();

const networkTool* toolByKey(std::string_view key);

// The first tool (table order) with a hint pattern found anywhere in the lower-cased text.
const networkTool* toolMatching(std::string_view lowered);

}  // namespace ferrow
