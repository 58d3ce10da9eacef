#pragma once
// The file layer in the app: the sessions' file streams and listings, and the paste of a pending
// offer into a folder.
#include "app/controller.h"

namespace ferrow {

// Installs the file hooks of the sessions; at start, before any transport runs.
void installFiles(controller& c);

}  // namespace ferrow
