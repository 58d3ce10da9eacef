#pragma once
// The modal alert and the open panel on Qt widgets.
#include "platform/desktop.h"

namespace ferrow {

alertAnswer alertDialog(const alertRequest& request);
std::vector<std::string> openPanelDialog(const openOptions& options);

}  // namespace ferrow
