#pragma once
// The file stream and the listing reply as the sessions of one instance reach them.
#include "core/status.h"
#include "files/staging/staging.h"
#include "session/hub.h"

namespace ferrow {

// Received files are staged through partials; the recent-files text of status names them.
fileHooks streamHooks(const partialRecords& partials, statusBoard& status);

}  // namespace ferrow
