#pragma once
// Follows a read plan over one change's content, for every desktop implementation.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace ferrow {

// The content of one change: its types, then the data of the wanted types in the plan's order
// until one gives data. data and files read the source; each is asked at most once per type.
clipboardContent followPlan(std::int64_t change, std::vector<std::string> types, const readPlan& plan,
                            const std::function<std::string(std::string_view type)>& data,
                            const std::function<std::vector<std::string>()>& files);

}  // namespace ferrow
