#pragma once
// One direction of a relayed stream: bytes unchanged and in order, the end of input passed on as a
// half-close. Between two sockets the bytes go through a pipe with splice(2) and never cross into
// user space; where the kernel will not splice, one buffer carries them.
#include "network/io/context.h"
#include "network/io/socket.h"

namespace ferrow::embedded {

enum class carried {
  eof,     // from ended and to was shut for writing
  failed,  // either side failed, or stop was cancelled
};

enum class carryMode { splice, copy };

// Carries from → to, pending bytes of from first, until from ends, either fails, or stop is
// cancelled. SIGPIPE from a destination that went away is kept from the process.
carried carryOneWay(connection& from, connection& to, const context& stop,
                    carryMode mode = carryMode::splice);

}  // namespace ferrow::embedded
