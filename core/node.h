#pragma once
// What this computer knows about another computer, and how it is named on screen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace ferrow {

// Fields up to TailscaleIPs/Online marked JSON are read from the system Tailscale status report;
// the others are filled by the program.
struct node {
  std::string PathIP;       // address of the path chosen by route selection
  std::string DeviceKey;    // device key learned by route selection
  std::string Beacon;       // discovery token
  std::string VerifiedIPs;  // addresses verified by route selection
  std::string AddressTags;
  std::string ID;          // JSON; device key (direct, bridged) or overlay node identifier (Tailscale)
  std::string DNSName;     // JSON
  std::string OS;          // JSON
  std::string DirectIP;    // remote address of a direct or bridged connection; empty for Tailscale
  std::string TailID;      // Tailscale tag sent in the pairing hello
  std::string Digits;      // confirmation code while pairing
  std::string AdapterKey;  // connection class
  int64_t UserID = 0;      // JSON; overlay account, 0 for direct nodes
  std::vector<std::string> TailscaleIPs;  // JSON
  bool Online = false;                    // JSON
  bool Embedded = false;                  // runs through the bridge program
};

// Reads the JSON members ID, DNSName, OS, UserID, TailscaleIPs and Online (keys in any letter
// case, unknown members ignored, null keeps the default). Fails on a member of the wrong type.
result<node> decodeNode(const nlohmann::json& j);

// "name (address)" for direct nodes; otherwise the first label of the DNS name, the overlay
// address, or "未命名设备".
std::string label(const node& n);

// The first overlay address (100.64.0.0/10, IPv4 or IPv4-mapped IPv6) as written; empty when none.
std::string ip(const node& n);

// White space at both ends removed, Unicode white space included (U+3000 comes with CJK input).
std::string_view trimSpace(std::string_view s);

// How a computer names its system-Tailscale node in a direct pairing hello: digest("QM4/ts/" + id);
// empty for no node.
std::string tailTag(std::string_view nodeID);

}  // namespace ferrow
