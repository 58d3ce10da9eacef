#pragma once
// The file layer in the app: the paste of a pending offer into a folder and the offer of chosen
// files. The sessions' file streams are given to the hub when the instance is made.
#include "app/controller.h"

namespace ferrow {

// Wires pasting into folders; at start, before any transport runs. From then on Ctrl+V may paste.
void installFiles(controller& c);

}  // namespace ferrow
