#pragma once
// Where the paired computers are reached: the addresses the trust store keeps for them, and the
// route selections running now under their tickets.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "direct/identity/trust.h"

namespace ferrow {

struct routeAttempt;  // an open route trial, defined by route selection

class routeBook {
 public:
  // Replaces the paired computers and their alternates: at start, from the trust store.
  void load(savedMap saved, routeMap routes);
  // Records a pairing: the address last dialled ("-": it dialled in), and the alternates before
  // the old ones, up to altMax; then rewrites the trust store at path under the group line group. False when
  // the file could not be written; the record in memory stands.
  bool remember(const std::string& key, const std::string& address,
                const std::vector<std::string>& alternates, const std::string& path,
                const std::string& group);
  bool paired(const std::string& key) const;
  // Whether a paired computer was last reached at ip or has it among its alternates.
  bool pairedAt(const std::string& ip) const;
  savedMap pairs() const;
  routeMap alternates() const;
  std::vector<std::string> alternatesOf(const std::string& key) const;

  void openTicket(const std::string& ticket, std::shared_ptr<routeAttempt> attempt);
  void closeTicket(const std::string& ticket);
  std::shared_ptr<routeAttempt> attempt(std::string_view ticket) const;
  std::size_t openTickets() const;

 private:
  // Never held while taking another lock; held across the trust-store write so that the file
  // follows the record in order.
  mutable std::mutex mu_;
  savedMap saved_;   // paired computers: last dialled address or "-"
  routeMap routes_;  // alternates per paired computer
  std::map<std::string, std::shared_ptr<routeAttempt>, std::less<>> tickets_;
};

}  // namespace ferrow
