/*
 * Runs the verdict functions on captured rulesets and checks whether a packet is dropped and by
 * which chain, then checks the commands that open a port. One table of cases drives both listing
 * formats, with a flag choosing nftVerdict or iptablesVerdict. The iptables ruleset is kept in
 * both forms, so the tests can show what nft's listing hides and iptables-save's tells. The
 * expectations rest on the exact ports, adapters and addresses inside the captured texts, so a
 * changed ruleset needs its cases changed with it.
 */
#include "direct/check/firewall.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// Rulesets as `nft -j list ruleset` and `iptables-save` printed them (nftables 1.0.6, iptables
// 1.8.9 on nf_tables), each loaded into a network namespace from the rules named beside it.

// policy drop; ct state established,related accept; iifname "lo" accept; ip protocol icmp
// accept; tcp dport 22 accept
constexpr const char* sshOnly =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}, {"table": {"family": "inet", "name": "filter", "handle": 1}}, {"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}, {"chain": {"family": "inet", "table": "filter", "name": "output", "handle": 2, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 3, "expr": [{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 4, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 5, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "protocol"}}, "right": "icmp"}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 6, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 22}}, {"accept": null}]}}]})";

// policy accept; tcp dport 39482 drop; udp dport { 39482, 5353 } counter reject; and a nat table
constexpr const char* explicitDrop =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}, {"table": {"family": "inet", "name": "filter", "handle": 3}}, {"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 2, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 39482}}, {"drop": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 4, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"set": [5353, 39482]}}}, {"counter": {"packets": 0, "bytes": 0}}, {"reject": {"type": "icmpx", "expr": "port-unreachable"}}]}}, {"table": {"family": "ip", "name": "nat", "handle": 4}}, {"chain": {"family": "ip", "table": "nat", "name": "pre", "handle": 1, "type": "nat", "hook": "prerouting", "prio": -100, "policy": "accept"}}]})";

// input: policy drop; iif "lo" accept; ct state vmap { invalid : drop, established : accept,
// related : accept }; meta l4proto { tcp, udp } th dport 39000-39999 jump allow_ferrow;
// allow_ferrow: tcp dport 39482 accept; udp dport 39482 accept; out: udp dport 39482 drop
constexpr const char* jumpAndOutput =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}, {"table": {"family": "inet", "name": "filter", "handle": 2}}, {"chain": {"family": "inet", "table": "filter", "name": "allow_ferrow", "handle": 1}}, {"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 2, "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}, {"chain": {"family": "inet", "table": "filter", "name": "out", "handle": 3, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}}, {"rule": {"family": "inet", "table": "filter", "chain": "allow_ferrow", "handle": 4, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 39482}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "allow_ferrow", "handle": 5, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 39482}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 6, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "iif"}}, "right": "lo"}}, {"accept": null}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 8, "expr": [{"vmap": {"key": {"ct": {"key": "state"}}, "data": {"set": [["invalid", {"drop": null}], ["established", {"accept": null}], ["related", {"accept": null}]]}}}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 10, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": {"set": ["tcp", "udp"]}}}, {"match": {"op": "==", "left": {"payload": {"protocol": "th", "field": "dport"}}, "right": {"range": [39000, 39999]}}}, {"jump": {"target": "allow_ferrow"}}]}}, {"rule": {"family": "inet", "table": "filter", "chain": "out", "handle": 11, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 39482}}, {"drop": null}]}}]})";

// ip filter INPUT: policy accept; ip saddr 10.77.0.0/24 tcp dport != 22 drop
constexpr const char* fromLanDrop =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}, {"table": {"family": "ip", "name": "filter", "handle": 5}}, {"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}}, {"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 2, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.77.0.0", "len": 24}}}}, {"match": {"op": "!=", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 22}}, {"drop": null}]}}]})";

// iptables -P INPUT DROP; -A INPUT -i lo -j ACCEPT; -A INPUT -m conntrack --ctstate
// RELATED,ESTABLISHED -j ACCEPT; -N allow-lan; -A INPUT -s 10.77.0.0/24 -j allow-lan;
// -A allow-lan -p tcp -m multiport --dports 22,39000:39999 -j ACCEPT; -A allow-lan -p udp --dport
// 39482 -m comment --comment "ferrow beacons" -j ACCEPT; -A INPUT -p tcp --dport 39482 -j REJECT
constexpr const char* iptablesSaved =
    R"(# Generated by iptables-save v1.8.9 (nf_tables) on Mon Jan  4 16:55:28 2027
*filter
:INPUT DROP [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
:allow-lan - [0:0]
-A INPUT -i lo -j ACCEPT
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -s 10.77.0.0/24 -j allow-lan
-A INPUT -p tcp -m tcp --dport 39482 -j REJECT --reject-with tcp-reset
-A allow-lan -p tcp -m multiport --dports 22,39000:39999 -j ACCEPT
-A allow-lan -p udp -m udp --dport 39482 -m comment --comment "ferrow beacons" -j ACCEPT
COMMIT
# Completed on Mon Jan  4 16:55:28 2027
)";

// The same rules as nft lists them: the extensions are opaque "xt" entries.
constexpr const char* iptablesAsNft =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}, {"table": {"family": "ip", "name": "filter", "handle": 6}}, {"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}, {"chain": {"family": "ip", "table": "filter", "name": "allow-lan", "handle": 4}}, {"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 2, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"counter": {"packets": 0, "bytes": 0}}, {"accept": null}]}}, {"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 3, "expr": [{"xt": {"type": "match", "name": "conntrack"}}, {"counter": {"packets": 0, "bytes": 0}}, {"accept": null}]}}, {"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 5, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.77.0.0", "len": 24}}}}, {"counter": {"packets": 0, "bytes": 0}}, {"jump": {"target": "allow-lan"}}]}}, {"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 8, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 39482}}, {"counter": {"packets": 0, "bytes": 0}}, {"xt": {"type": "target", "name": "REJECT"}}]}}, {"rule": {"family": "ip", "table": "filter", "chain": "allow-lan", "handle": 6, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "tcp"}}, {"xt": {"type": "match", "name": "multiport"}}, {"counter": {"packets": 0, "bytes": 0}}, {"accept": null}]}}, {"rule": {"family": "ip", "table": "filter", "chain": "allow-lan", "handle": 7, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 39482}}, {"xt": {"type": "match", "name": "comment"}}, {"counter": {"packets": 0, "bytes": 0}}, {"accept": null}]}}]})";

// Valid JSON from a system without rules: it has to give a verdict of not dropped, unlike text
// that is no ruleset, which gives nullopt.
constexpr const char* empty =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}}]})";

// One packet sent through one ruleset. The cases fill the fields by position, so a new field
// belongs at the end or in every case.
struct verdictCase {
  const char* name;
  const char* rules;
  // Chooses the function under test; a text handed to the wrong one would give nullopt and fail
  // the assertion in the loop.
  bool iptables;  // the text is iptables-save's
  // Filled in the order tcp, port, incoming, adapter, peer: {false, 39482, true, "eth0", ""} is a
  // datagram to port 39482 coming in on eth0 from an unknown address.
  packetFacts packet;
  bool dropped;
  // This is the base chain the walk began in, even when the packet passed through other chains; it
  // is empty when nothing dropped the packet.
  const char* chain;  // where, when dropped
};

// Covers the ways a walk can end: a rule's own verdict, the policy after all rules failed, and a
// jump that accepts or comes back. For port 39483 the range 39000 to 39999 matches and jumps to
// allow_ferrow; both rules there want 39482, so the walk returns to input, finds no further rule
// and meets the drop policy.
TEST(firewall, rulesetsAreWalkedAsTheKernelDoes) {
  const verdictCase cases[] = {
      {"policy drop without a rule for the port",
       sshOnly,
       false,
       {true, 39482, true, "eth0", "10.77.0.3"},
       true,
       "input"},
      {"the same for the beacons", sshOnly, false, {false, 39482, true, "eth0", "10.77.0.3"}, true, "input"},
      {"the port that is let in", sshOnly, false, {true, 22, true, "eth0", "10.77.0.3"}, false, ""},
      {"the output hook keeps its accept policy",
       sshOnly,
       false,
       {false, 39482, false, "eth0", ""},
       false,
       ""},
      {"an explicit drop", explicitDrop, false, {true, 39482, true, "eth0", ""}, true, "input"},
      {"a reject of a set of ports", explicitDrop, false, {false, 39482, true, "eth0", ""}, true, "input"},
      {"a udp rule is no tcp rule", explicitDrop, false, {true, 5353, true, "eth0", ""}, false, ""},
      {"a range jumps to an accepting chain",
       jumpAndOutput,
       false,
       {true, 39482, true, "eth0", ""},
       false,
       ""},
      {"the jumped chain has no rule for another port",
       jumpAndOutput,
       false,
       {true, 39483, true, "eth0", ""},
       true,
       "input"},
      {"beacons stopped on their way out",
       jumpAndOutput,
       false,
       {false, 39482, false, "eth0", ""},
       true,
       "out"},
      {"loopback is not the LAN", jumpAndOutput, false, {true, 40000, true, "lo", ""}, false, ""},
      {"a drop for the LAN's source addresses",
       fromLanDrop,
       false,
       {true, 39482, true, "eth0", "10.77.0.3"},
       true,
       "INPUT"},
      {"another network's address passes",
       fromLanDrop,
       false,
       {true, 39482, true, "eth0", "192.168.5.9"},
       false,
       ""},
      {"an unknown source is not taken as dropped",
       fromLanDrop,
       false,
       {true, 39482, true, "eth0", ""},
       false,
       ""},
      {"no tables", empty, false, {true, 39482, true, "eth0", ""}, false, ""},
      {"iptables: the LAN's chain accepts the beacons",
       iptablesSaved,
       true,
       {false, 39482, true, "eth0", "10.77.0.3"},
       false,
       ""},
      {"iptables: multiport range accepts tcp",
       iptablesSaved,
       true,
       {true, 39482, true, "eth0", "10.77.0.3"},
       false,
       ""},
      {"iptables: from elsewhere tcp is rejected",
       iptablesSaved,
       true,
       {true, 39482, true, "eth0", "192.168.5.9"},
       true,
       "INPUT"},
      {"iptables: and udp meets the policy",
       iptablesSaved,
       true,
       {false, 39482, true, "eth0", "192.168.5.9"},
       true,
       "INPUT"},
      {"iptables: loopback is accepted",
       iptablesSaved,
       true,
       {false, 39482, true, "lo", "192.168.5.9"},
       false,
       ""},
  };
  for (const verdictCase& c : cases) {
    // Puts the case's name into a failure message, as all cases share the same assertions.
    SCOPED_TRACE(c.name);
    // Both functions return the same optional type, so one set of checks serves both formats.
    auto v = c.iptables ? iptablesVerdict(c.rules, c.packet) : nftVerdict(c.rules, c.packet);
    // Stops the test if the text was refused, because the lines below read the verdict.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dropped, c.dropped);
    // Compared for accepted packets too, where the chain name must have stayed empty.
    EXPECT_EQ(v->chain, c.chain);
  }
}

// Shows the intended pairing: when iptables-save reports the nf_tables backend, nft's listing is
// judged without the ip filter table and iptables-save's text answers for that table.
TEST(firewall, extensionsNftCannotShowAreLeftToIptablesSave) {
  // The packet is a udp datagram from the LAN, which the allow-lan chain accepts by its second
  // rule.
  packetFacts beacon{false, 39482, true, "eth0", "10.77.0.3"};
  // Read alone, the opaque conntrack match counts as not applying; the policy then drops what
  // iptables' own listing accepts.
  auto alone = nftVerdict(iptablesAsNft, beacon);
  ASSERT_TRUE(alone);
  // The conntrack entry raises a doubt and its rule ends in accept, so the rule is skipped and
  // unsure is set. The flag stays set for the rest of the walk, whatever later rules decide: here
  // the jump to allow-lan still leads to the udp rule, whose only "xt" entry is a comment and
  // raises no doubt.
  EXPECT_TRUE(alone->unsure);
  // The backend is read from the first line of the saved text, so the sample must keep its
  // "Generated by" line at the very start.
  EXPECT_TRUE(iptablesOnNft(iptablesSaved));
  // The third argument leaves out family ip, table filter. That is the only table in this listing,
  // so no base chain remains to be walked.
  auto skipped = nftVerdict(iptablesAsNft, beacon, true);
  ASSERT_TRUE(skipped);
  // With nothing to walk, the verdict keeps its defaults, which is why this result alone says
  // nothing about the iptables rules.
  EXPECT_FALSE(skipped->dropped);
  EXPECT_FALSE(iptablesVerdict(iptablesSaved, beacon)->dropped);
}

// A refusal is nullopt and not a verdict of "not dropped", so a caller can tell a tool that failed
// from a firewall that lets the packet pass.
TEST(firewall, textsThatAreNoRulesetAreRefused) {
  // The packet's values do not matter here, since the text is refused before a rule is looked at.
  packetFacts p{true, 39482, true, "eth0", ""};
  // The texts fail at different checks: the first two are not JSON, the third has a number where
  // the list of items belongs, and the last is an array instead of an object.
  for (const char* text :
       {"", "Error: Could not process rule: Operation not permitted", "{\"nftables\": 3}", "[]"})
    EXPECT_FALSE(nftVerdict(text, p)) << text;
  // The text is well formed but holds only the nat table. Without a "*filter" line there is
  // nothing to judge the packet by.
  EXPECT_FALSE(iptablesVerdict(
      "# Warning: iptables-legacy tables present\n*nat\n:PREROUTING ACCEPT [0:0]\nCOMMIT\n", p));
}

// For nftables the rule has to go into the chain that dropped the packet, because an accept in
// another base chain would not stop this one from dropping it. The other tools choose the place
// themselves or by direction, so v does not show in their commands.
TEST(firewall, theFixNamesTheChainThatDropped) {
  // Filled by position: dropped, family, table, chain, unsure.
  firewallVerdict v{true, "inet", "filter", "input", false};
  struct fixCase {
    firewallManager m;
    // Two protocols give two commands joined by "&&" with nft, but a single command with two
    // --add-port options with firewalld. The direction shows as "out" for ufw and as the INPUT
    // chain for iptables.
    bool tcp, udp, incoming;
    const char* command;
  } cases[] = {
      {firewallManager::nftables, true, true, true,
       "sudo nft insert rule inet filter input tcp dport 39482 accept && sudo nft insert rule inet filter "
       "input udp "
       "dport 39482 accept"},
      {firewallManager::iptables, true, false, true, "sudo iptables -I INPUT -p tcp --dport 39482 -j ACCEPT"},
      {firewallManager::ufw, false, true, false, "sudo ufw allow out 39482/udp"},
      {firewallManager::firewalld, true, true, true,
       "sudo firewall-cmd --permanent --add-port=39482/tcp --add-port=39482/udp && sudo firewall-cmd "
       "--reload"},
  };
  // The whole command is compared as text, so spacing and the order tcp before udp are fixed by
  // these cases.
  for (const fixCase& c : cases) EXPECT_EQ(openCommand(c.m, 39482, c.tcp, c.udp, c.incoming, v), c.command);
  // A chain name nft would need quoted is not pasted into a command.
  firewallVerdict odd{true, "ip", "filter", "allow-lan; reboot", false};
  // The chain name holds a hyphen, a semicolon and a space, none of which the name check allows.
  // The valid "ip" and "filter" are given up along with it, and the command names inet filter
  // input, chosen by the incoming direction.
  EXPECT_EQ(openCommand(firewallManager::nftables, 39482, true, false, true, odd),
            "sudo nft insert rule inet filter input tcp dport 39482 accept");
}

}  // namespace
}  // namespace ferrow
