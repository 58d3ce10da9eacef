#pragma once
// What the firewall does with a packet to the app's port: the rules as nftables (`nft -j list
// ruleset`) or iptables (`iptables-save`) print them, walked the way the kernel walks them, and
// the command that lets the port through with the tool that manages them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

enum class firewallManager { nftables, iptables, ufw, firewalld };

// A packet of a new connection or datagram, as the rules see it.
struct packetFacts {
  bool tcp = true;
  uint16_t port = 0;     // destination port
  bool incoming = true;  // the input hook; else the output hook
  std::string adapter;   // the interface it comes in on or leaves by; empty: unknown
  std::string peer;      // the other end's dotted address; empty: unknown
};

// Where a ruleset leaves such a packet.
struct firewallVerdict {
  bool dropped = false;
  // The base chain (or iptables chain) whose rule or policy dropped it, for the fix.
  std::string family, table, chain;
  // Some rule on the way could not be judged (a match on something not known here) and was
  // taken not to apply.
  bool unsure = false;
};

// nullopt when the text is not a ruleset in nft's JSON form. skipIptables leaves out the table
// that iptables-nft keeps (ip filter): its extensions show only as opaque "xt" entries, and
// iptables-save reads it exactly.
std::optional<firewallVerdict> nftVerdict(std::string_view json, const packetFacts& p,
                                          bool skipIptables = false);
// True when iptables-save's output is of iptables-nft, whose filter table nft lists too.
bool iptablesOnNft(std::string_view saved);
// The filter table of iptables-save's output; nullopt when it has none.
std::optional<firewallVerdict> iptablesVerdict(std::string_view saved, const packetFacts& p);

// The command that opens the port for the protocols given, with the tool; for nftables the rule
// goes to the top of the chain that dropped (v), in or out as v's packet went.
std::string openCommand(firewallManager m, uint16_t port, bool tcp, bool udp, bool incoming,
                        const firewallVerdict& v);

}  // namespace ferrow
