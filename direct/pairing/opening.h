#pragma once
// The dialling side of an extra connection to a computer that already has a session (a route
// trial, a lane): TCP, TLS with the own certificate, the other side's leaf certificate pinned
// to its device key, the opening in place of a pairing hello, and the listening side's own
// pairing hello read and dropped.
#include <chrono>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/tls.h"
#include "direct/net/directnet.h"

namespace ferrow {

// Dials address (dial empty: TCP on d.tcpPort, an address with ":" bracketed) within dialTimeout
// and runs the rest within deadline. Throws abortError, with nothing left open; a certificate of
// another key fails with permission_denied.
connPtr openExtra(const directNet& d, const dialFn& dial, const tlsContext& client,
                  const std::string& address, const std::string& key, std::string_view opening,
                  std::chrono::milliseconds dialTimeout, clock::duration deadline);

}  // namespace ferrow
