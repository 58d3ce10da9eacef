#pragma once
// The bed's network: computers are network namespaces joined by veth pairs to one bridge, which
// sits in a namespace of its own ("switch") so the host's own network and firewall stay out of it.
// Every name starts with the run's prefix "fwsys-<pid>-<n>-", so leftovers of a run that was
// killed are recognised and removed by the next one.
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrow::bed {

// Computers get addresses on a /24 of their LAN (the first LAN's, then the next ones'); the
// switch has none.
inline constexpr const char* lanSubnet = "10.77.0.";
inline constexpr int lanPrefixLength = 24;
inline constexpr const char* namePrefix = "fwsys-";

class lan {
 public:
  // subnet: the first three numbers of the LAN's addresses, with the dot after them; prefix: the
  // length of the network the adapters are given.
  explicit lan(std::string subnet = lanSubnet, int prefixLength = lanPrefixLength);
  ~lan();  // removes every namespace it made, ending the processes inside
  lan(const lan&) = delete;
  lan& operator=(const lan&) = delete;

  // The switch namespace and its bridge.
  result<void> up();
  // A namespace for a computer, joined to the bridge with the LAN adapter eth0 at
  // lanSubnet + host; the namespace's name.
  result<std::string> join(const std::string& name, int host);
  // Joins an existing namespace to the bridge with one more adapter at lanSubnet + host.
  result<void> plug(const std::string& ns, const std::string& adapter, int host);
  std::string address(int host) const { return subnet_ + std::to_string(host); }
  // A namespace with nothing but its loopback adapter, joined to no LAN; its namespace file.
  result<std::string> isolated(const std::string& name);

  // Removes namespaces and folders left by runs whose process has ended.
  static void sweep();

 private:
  std::string subnet_;
  int prefixLength_;
  std::string prefix_;
  std::string switch_;
  std::vector<std::string> made_;
};

// Inside the namespace, nftables drops everything in and out of the adapter, as a pulled cable
// would, while the adapter stays up with its address.
result<void> cutAdapter(const std::string& ns, const std::string& adapter);
// Removes that drop again.
result<void> mendAdapter(const std::string& ns);

// Ends every process inside the namespace, then removes it.
void removeNamespace(const std::string& ns);

}  // namespace ferrow::bed
