/*
 * Turns a read plan into at most one kept result: the first wanted and offered type that yields a
 * non-empty file list or usable bytes ends the reading.
 */
#include "platform/readplan.h"

#include <algorithm>

namespace ferrow {

clipboardContent followPlan(std::int64_t change, std::vector<std::string> types, const readPlan& plan,
                            const std::function<std::string(std::string_view type)>& data,
                            const std::function<std::vector<std::string>()>& files) {
  clipboardContent out;
  out.change = change;
  out.types = std::move(types);
  std::vector<std::string> wanted = plan ? plan(out.types) : std::vector<std::string>{};
  std::vector<std::string_view> asked;
  for (const auto& wantedType : wanted) {
    // Both file types stand for the one file list.
    std::string_view type = wantedType == filenamesType ? fileURLType : std::string_view(wantedType);
    // The type must be offered under its wanted name but is remembered under the folded one, so
    // filenamesType after fileURLType does not read the files again.
    if (!out.has(wantedType) || std::find(asked.begin(), asked.end(), type) != asked.end()) continue;
    asked.push_back(type);
    if (type == fileURLType) {
      out.files = files();
      if (!out.files.empty()) break;
      continue;
    }
    auto bytes = data(type);
    if (bytes.empty() || bytes.size() > maxPasteboardData) continue;
    out.data.emplace(type, std::move(bytes));
    break;
  }
  return out;
}

}  // namespace ferrow
