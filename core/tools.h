#pragma once
// The network-tool table compiled into the program: VPN and overlay tools, how their adapters are
// named, and where to download them. Read-only after the first use and shared freely.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The table in its order. Parsed on first use; a table that does not decode aborts the program,
// since it is part of the build.
const std::vector<networkTool>& networkTools();

const networkTool* toolByKey(std::string_view key);

// The first tool (table order) with a hint pattern found anywhere in the lower-cased text.
const networkTool* toolMatching(std::string_view lowered);

}  // namespace ferrow
