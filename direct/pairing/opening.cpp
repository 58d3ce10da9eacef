/*
 * Runs the steps in a fixed order on one connection: TCP, TLS, key check, opening out, hello in. A
 * failure after the dial closes the TCP connection before the error goes on to the caller.
 */
#include "direct/pairing/opening.h"

#include <system_error>

#include "base/crypto.h"
#include "base/tcp.h"
#include "direct/pairing/pairhello.h"

namespace ferrow {

connPtr openExtra(const directNet& d, const dialFn& dial, const tlsContext& client,
                  const std::string& address, const std::string& key, std::string_view opening,
                  std::chrono::milliseconds dialTimeout, clock::duration deadline) {
  std::string target = address.find(':') == std::string::npos ? address : "[" + address + "]";
  connPtr tcp = dial ? dial(address, dialTimeout) : dialTcp(target, d.tcpPort, dialTimeout);
  try {
    tcp->setDeadline(clock::now() + deadline);
    auto tls = tlsConn::handshake(client, tcp);
    // Checked before anything is written, so a peer with another key never receives the opening.
    if (digest(tls->peerCertificateDer()) != key)
      throw abortError("peer identity", std::make_error_code(std::errc::permission_denied));
    writeHello(*tls, opening);
    readHello(*tls);
    return tls;
  } catch (const abortError&) {
    tcp->close();
    throw;
  }
}

}  // namespace ferrow
