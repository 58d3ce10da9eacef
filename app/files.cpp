#include "app/files.h"

#include "files/stream/hooks.h"

namespace ferrow {

void startFiles(controller& c) {
  c.sessions.setFileHooks(streamHooks(c.partials, c.status));
}

}  // namespace ferrow
