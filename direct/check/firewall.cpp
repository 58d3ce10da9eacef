/*
 * Judges whether a printed ruleset lets one described packet through, by interpreting its rules,
 * and writes the shell command that opens a port. nftVerdict turns the JSON listing into chains
 * and lets walkBase run an nftWalk over the filter chains of the packet's hook; iptablesVerdict
 * reads the filter table from text and runs one iptWalk from INPUT or OUTPUT. In both walkers
 * rule() gives a flow when the chain ends there and nullopt when the next rule follows, and run()
 * gives fallthrough when the chain reached no verdict. For a base chain that means its policy
 * decides. A rule that would decide but has a condition that cannot be judged is skipped and sets
 * unsure.
 */
#include "direct/check/firewall.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <tuple>

#include "direct/net/ipv4.h"

namespace ferrow {
namespace {

using json = nlohmann::json;

// Chains jumping to chains deeper than this are taken as a loop.
constexpr int jumpDepthMax = 16;

// The third state keeps a condition that cannot be judged apart from one that fails: no ends the
// rule at once, unknown matters only if the rule gets as far as a verdict.
enum class tri { no, yes, unknown };
// fallthrough stands for the end of a chain and for an explicit return alike; whoever ran the
// chain decides what follows.
enum class flow { accept, drop, fallthrough };

// One value of the packet a match compares: a port or protocol number, a name, or an address.
struct value {
  // left() fills just one of number, name and address, and equalTo() chooses the comparison by
  // which one is set.
  std::optional<long> number;
  std::string name;
  std::optional<ipv4> address;
  // A field of another protocol's header (a udp port of a tcp packet, any IPv6 field): every
  // match on it fails.
  bool absent = false;
};

const value absentField{{}, {}, {}, true};

// Only the part before the wildcard is compared: "eth*" checks three characters, so "eth0" matches
// and "wlan0" does not.
bool nameMatches(const std::string& pattern, const std::string& name) {
  // Interface names may end in a wildcard: "eth*" in nftables, "eth+" in iptables.
  if (!pattern.empty() && (pattern.back() == '*' || pattern.back() == '+'))
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == name;
}

bool inPrefix(const ipv4& a, const std::string& net, long len) {
  auto n = parseIPv4(net);
  if (!n || len < 0 || len > 32) return false;
  uint32_t mask = len == 0 ? 0 : ~uint32_t{0} << (32 - len);
  return (ipv4Value(a) & mask) == (ipv4Value(*n) & mask);
}

// ---- nftables ----

struct nftChain {
  // Family, table and name together identify a chain, since different tables may use the same
  // chain name.
  std::string family, table, name, hook, type, policy;
  long prio = 0;
  // Set when the listing gives the chain a hook; a chain without one is reached only through jump
  // or goto.
  bool base = false;
  // These point into the parsed JSON document, which must stay alive and unchanged during the
  // walk.
  std::vector<const json*> rules;
};

using chainKey = std::tuple<std::string, std::string, std::string>;

// Walks the rules for one packet. It keeps references to the chain map and the packet, so both
// must outlive it, and jumps recurse on the same object, so unsure also collects doubts from the
// chains jumped to.
class nftWalk {
 public:
  nftWalk(const std::map<chainKey, nftChain>& chains, const packetFacts& p) : chains_(chains), p_(p) {}
  bool unsure = false;

  flow run(const nftChain& c, int depth) {
    // The base chain runs at depth 0, so chains down to depth 16 are walked and depth 17 gives up.
    // Without this, two chains jumping to each other would recurse until the stack is full.
    if (depth > jumpDepthMax) {
      unsure = true;
      return flow::fallthrough;
    }
    for (const json* r : c.rules) {
      std::optional<flow> f = rule(c, *r, depth);
      // A `return` statement arrives here as fallthrough and ends this chain too, while nullopt
      // moves on to the next rule.
      if (f) return *f;
    }
    return flow::fallthrough;
  }

 private:
  // What the packet's side of a match holds; nullopt when that is not known here.
  std::optional<value> left(const json& l) {
    const std::string proto = p_.tcp ? "tcp" : "udp";
    if (l.contains("payload")) {
      const json& pl = l["payload"];
      std::string pr = pl.value("protocol", ""), field = pl.value("field", "");
      if (pr == "tcp" || pr == "udp" || pr == "th") {
        // A tcp or udp header field matches only packets of that protocol.
        if (pr != "th" && pr != proto) return absentField;
        // The destination port is the one header field known; a match on the source port, for
        // example, comes out as unknown.
        if (field == "dport") return value{p_.port, {}, {}};
        return std::nullopt;
      }
      if (pr == "ip" && field == "protocol") return value{{}, proto, {}};
      // Only the other end's address is known: the source of an incoming packet, the destination
      // of an outgoing one.
      if (pr == "ip" && field == (p_.incoming ? "saddr" : "daddr") && !p_.peer.empty()) {
        auto a = parseIPv4(p_.peer);
        if (a) return value{{}, {}, a};
      }
      // The packet is taken to be IPv4, in line with the "ipv4" answer for nfproto below.
      if (pr == "ip6") return absentField;
      return std::nullopt;
    }
    if (l.contains("meta")) {
      std::string key = l["meta"].value("key", "");
      if (key == "l4proto") return value{{}, proto, {}};
      if (key == "nfproto") return value{{}, "ipv4", {}};
      bool in = key == "iifname" || key == "iif", out = key == "oifname" || key == "oif";
      // An incoming packet is compared by its input adapter and an outgoing one by its output
      // adapter; the opposite pairing stays unknown.
      if ((in && p_.incoming) || (out && !p_.incoming)) {
        if (p_.adapter.empty()) return std::nullopt;
        return value{{}, p_.adapter, {}};
      }
      return std::nullopt;
    }
    // The packet opens a connection, so its state is "new" and the common rule accepting
    // established and related traffic does not let it through.
    if (l.contains("ct") && l["ct"].value("key", "") == "state") return value{{}, "new", {}};
    return std::nullopt;
  }

  // Compares by the JSON form of the right side: number, string, range, prefix, set or list. The
  // checks on v.number and v.address come first, so a value of another kind gives false and no
  // empty optional is read.
  static bool equalTo(const json& r, const value& v) {
    if (r.is_number_integer()) return v.number && *v.number == r.get<long>();
    if (r.is_string()) {
      if (v.address) {
        auto a = parseIPv4(r.get<std::string>());
        return a && *a == *v.address;
      }
      return nameMatches(r.get<std::string>(), v.name);
    }
    if (r.is_object() && r.contains("range") && r["range"].is_array() && r["range"].size() == 2) {
      const json& a = r["range"][0];
      const json& b = r["range"][1];
      return v.number && a.is_number_integer() && b.is_number_integer() && a.get<long>() <= *v.number &&
             *v.number <= b.get<long>();
    }
    if (r.is_object() && r.contains("prefix")) {
      const json& px = r["prefix"];
      return v.address && px.value("addr", "") != "" && px.contains("len") && px["len"].is_number_integer() &&
             inPrefix(*v.address, px["addr"].get<std::string>(), px["len"].get<long>());
    }
    // A set is unwrapped to its array and each element goes through equalTo again, so ranges and
    // prefixes work inside sets. With {"set": [5353, 39482]} and port 39482 the second element
    // matches.
    if (r.is_object() && r.contains("set")) return equalTo(r["set"], v);
    if (r.is_array()) return std::any_of(r.begin(), r.end(), [&](const json& e) { return equalTo(e, v); });
    return false;
  }

  tri match(const json& m) {
    if (!m.is_object() || !m.contains("left") || !m.contains("right")) return tri::unknown;
    std::optional<value> v = left(m["left"]);
    if (!v) return tri::unknown;
    // Tested before the operator, so that "!=" fails as well: `tcp dport != 22` must not apply to
    // a udp packet.
    if (v->absent) return tri::no;
    std::string op = m.value("op", "==");
    bool eq = equalTo(m["right"], *v);
    if (op == "==" || op == "in") return eq ? tri::yes : tri::no;
    if (op == "!=") return eq ? tri::no : tri::yes;
    return tri::unknown;
  }

  // The verdict of a verdict statement; nullopt for anything else.
  std::optional<flow> verdict(const nftChain& c, const json& e, int depth) {
    if (e.contains("accept")) return flow::accept;
    // A reject answers the sender and a drop does not, but either way the packet fails to arrive.
    if (e.contains("drop") || e.contains("reject")) return flow::drop;
    if (e.contains("return")) return flow::fallthrough;
    bool jump = e.contains("jump");
    if (jump || e.contains("goto")) {
      const json& t = jump ? e["jump"] : e["goto"];
      // Jump targets are looked up in the family and table of the chain that jumps.
      auto it = chains_.find({c.family, c.table, t.is_object() ? t.value("target", "") : ""});
      if (it == chains_.end()) {
        unsure = true;
        return flow::fallthrough;
      }
      flow f = run(it->second, depth + 1);
      // A jump comes back to the next rule; a goto's fall-through ends the chain that went.
      if (jump && f == flow::fallthrough) return std::nullopt;
      return f;
    }
    return std::nullopt;
  }

  // The rule's flow when it ends the chain's walk; nullopt when the walk goes on.
  std::optional<flow> rule(const nftChain& c, const json& r, int depth) {
    // Statements that neither test the packet nor end the rule, so they leave doubt as it is.
    static const char* const neutral[] = {"counter", "log",  "comment", "notrack",    "mangle",   "meta",
                                          "ct",      "snat", "dnat",    "masquerade", "redirect", "set"};
    if (!r.contains("expr") || !r["expr"].is_array()) return std::nullopt;
    // Set once a condition could not be judged; it counts only when the rule arrives at a verdict.
    bool doubt = false;
    for (const json& e : r["expr"]) {
      if (!e.is_object() || e.empty()) continue;
      if (e.contains("match")) {
        tri t = match(e["match"]);
        // A certain mismatch wins over an earlier doubt, since all matches of a rule must hold.
        // The rule is then skipped without setting unsure.
        if (t == tri::no) return std::nullopt;
        if (t == tri::unknown) doubt = true;
        continue;
      }
      if (e.contains("vmap")) {
        const json& vm = e["vmap"];
        // A verdict map picks the verdict by the value of its key. With an earlier doubt or an
        // unknown key no element can be chosen, so the rule is skipped as unsure.
        std::optional<value> v = vm.contains("key") ? left(vm["key"]) : std::nullopt;
        if (doubt || !v || !vm.contains("data") || !vm["data"].contains("set")) {
          unsure = true;
          return std::nullopt;
        }
        // When no element fits, the rule goes on with its next statement: state "new" finds
        // nothing in a map of invalid, established and related.
        for (const json& pair : vm["data"]["set"])
          if (pair.is_array() && pair.size() == 2 && equalTo(pair[0], *v)) return verdict(c, pair[1], depth);
        continue;
      }
      bool known = e.contains("accept") || e.contains("drop") || e.contains("reject") ||
                   e.contains("return") || e.contains("jump") || e.contains("goto");
      if (known) {
        if (doubt) {
          unsure = true;
          return std::nullopt;
        }
        // May be nullopt as well, when a jumped-to chain came back without a verdict; the walk
        // then takes the next rule.
        return verdict(c, e, depth);
      }
      // An iptables comment shows up as an "xt" entry but sets no condition, so it must not raise
      // doubt.
      bool comment = e.contains("xt") && e["xt"].is_object() && e["xt"].value("name", "") == "comment";
      if (!comment &&
          std::none_of(std::begin(neutral), std::end(neutral), [&](const char* n) { return e.contains(n); }))
        doubt = true;  // limit, fib, xt, quota and the like: a condition not known here
    }
    return std::nullopt;
  }

  const std::map<chainKey, nftChain>& chains_;
  const packetFacts& p_;
};

// Base chains of the packet's hook, in the kernel's order, walked until one drops.
template <class walkFn>
firewallVerdict walkBase(std::vector<const nftChain*> base, walkFn walk) {
  // The sort must be stable, because chains of equal priority keep the order the caller gave them.
  std::stable_sort(base.begin(), base.end(),
                   [](const nftChain* a, const nftChain* b) { return a->prio < b->prio; });
  firewallVerdict v;
  // An accept ends only its own base chain; a later chain on the same hook can still drop the
  // packet. So the loop returns early on a drop alone.
  for (const nftChain* c : base) {
    // The walk adds its doubts to v.unsure by reference, so doubts from earlier chains that
    // accepted are kept.
    flow f = walk(*c, v.unsure);
    if (f == flow::fallthrough) f = c->policy == "drop" ? flow::drop : flow::accept;
    if (f == flow::drop) {
      v.dropped = true;
      // The base chain is named even if the dropping rule sits in a chain it jumped to.
      v.family = c->family;
      v.table = c->table;
      v.chain = c->name;
      return v;
    }
  }
  return v;
}

// ---- iptables-save ----

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string w;
    // A quoted text such as "ferrow beacons" becomes one word without its quotes, and a backslash
    // takes the next character literally. Split at its space, the comment's second half would be
    // read as an option.
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i)
        w += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') w += line[i++];
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<long> number(const std::string& s) {
  // At most nine digits are taken, so std::stol cannot overflow even where long has 32 bits.
  if (s.empty() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stol(s);
}

// "39482", "39000:39999" or a multiport list "22,39000:39999".
bool portIn(const std::string& list, long port) {
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::size_t colon = part.find(':');
    // A single port is a range with equal ends. For port 39482 and "22,39000:39999", the first
    // part gives 22 to 22 and fails, the second gives 39000 to 39999 and matches.
    auto lo = number(colon == std::string::npos ? part : part.substr(0, colon));
    auto hi = colon == std::string::npos ? lo : number(part.substr(colon + 1));
    // An open lower end, as in ":1024", starts at port 0.
    if (colon != std::string::npos && !lo && part.front() == ':') lo = 0;
    if (lo && hi && *lo <= port && port <= *hi) return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

struct iptRule {
  // The words after "-A CHAIN", with options and their arguments still in the order of the
  // listing.
  std::vector<std::string> args;
};

struct iptTable {
  std::map<std::string, std::string> policies;  // built-in chains; user chains have "-"
  // A declared chain has an entry even without rules, which is how rule() tells a user chain from
  // a target it does not know.
  std::map<std::string, std::vector<iptRule>> rules;
};

// Follows the same contract as nftWalk, but finds chains by name within the one filter table.
class iptWalk {
 public:
  iptWalk(const iptTable& t, const packetFacts& p) : t_(t), p_(p) {}
  bool unsure = false;

  flow run(const std::string& chain, int depth) {
    if (depth > jumpDepthMax) {
      unsure = true;
      return flow::fallthrough;
    }
    auto it = t_.rules.find(chain);
    if (it == t_.rules.end()) return flow::fallthrough;
    for (const iptRule& r : it->second) {
      std::optional<flow> f = rule(r, depth);
      if (f) return *f;
    }
    return flow::fallthrough;
  }

 private:
  // Reads the options from left to right as conditions that must all hold, and only remembers the
  // target; it is acted on after the loop, when every condition has been seen.
  std::optional<flow> rule(const iptRule& r, int depth) {
    const std::vector<std::string>& a = r.args;
    bool doubt = false;
    std::string target;
    bool go = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      bool negate = a[i] == "!";
      // The "!" stands before the option it negates, so step onto that option and turn its result
      // around below.
      if (negate && ++i >= a.size()) break;
      const std::string& o = a[i];
      const std::string arg = i + 1 < a.size() ? a[i + 1] : std::string();
      tri t = tri::yes;
      bool takesArg = true;
      if (o == "-p" || o == "--protocol") {
        bool tcp = arg == "tcp" || arg == "6", udp = arg == "udp" || arg == "17";
        if (arg == "all" || arg == "0")
          t = tri::yes;
        else
          t = (p_.tcp ? tcp : udp) ? tri::yes : tri::no;
      } else if (o == "-m" || o == "--match" || o == "--comment" || o == "--reject-with" ||
                 o == "--log-prefix" || o == "--log-level") {
        // These load a module or carry text for it and test nothing themselves; the argument still
        // has to be skipped.
        t = tri::yes;
      } else if (o == "--dport" || o == "--destination-port" || o == "--dports" ||
                 o == "--destination-ports") {
        t = portIn(arg, p_.port) ? tri::yes : tri::no;
      } else if (o == "--state" || o == "--ctstate") {
        // The added commas make NEW match as a whole list item: ",RELATED,ESTABLISHED," does not
        // contain ",NEW,".
        t = ("," + arg + ",").find(",NEW,") != std::string::npos ? tri::yes : tri::no;
      } else if (o == "-i" || o == "--in-interface" || o == "-o" || o == "--out-interface") {
        bool inOption = o == "-i" || o == "--in-interface";
        if (inOption != p_.incoming || p_.adapter.empty())
          t = tri::unknown;
        else
          t = nameMatches(arg, p_.adapter) ? tri::yes : tri::no;
      } else if ((o == "-s" || o == "--source") && p_.incoming && !p_.peer.empty()) {
        auto slash = arg.find('/');
        // An address without a length stands for that single host, hence 32.
        auto len = slash == std::string::npos ? std::optional<long>(32) : number(arg.substr(slash + 1));
        auto peer = parseIPv4(p_.peer);
        t = peer && len && inPrefix(*peer, arg.substr(0, slash), *len) ? tri::yes : tri::no;
      } else if (o == "-j" || o == "--jump" || o == "-g" || o == "--goto") {
        target = arg;
        go = o == "-g" || o == "--goto";
      } else {
        // An option not handled above may take no argument or several, so the inner loop skips
        // them here and the single step after the chain of branches is switched off.
        t = tri::unknown;
        // Its arguments are the words up to the next option.
        takesArg = false;
        while (i + 1 < a.size() && a[i + 1].rfind("-", 0) != 0 && a[i + 1] != "!") ++i;
      }
      if (takesArg) ++i;
      // The negation of an unknown condition is still unknown.
      if (negate && t != tri::unknown) t = t == tri::yes ? tri::no : tri::yes;
      if (t == tri::no) return std::nullopt;
      if (t == tri::unknown) doubt = true;
    }
    // Tested before doubt, so a rule that only logs leaves unsure alone even if one of its
    // conditions could not be judged.
    if (target.empty() || target == "LOG" ||
        (!t_.rules.count(target) && target != "ACCEPT" && target != "DROP" && target != "REJECT" &&
         target != "RETURN"))
      return std::nullopt;  // no verdict: the walk goes on
    if (doubt) {
      unsure = true;
      return std::nullopt;
    }
    if (target == "ACCEPT") return flow::accept;
    if (target == "DROP" || target == "REJECT") return flow::drop;
    if (target == "RETURN") return flow::fallthrough;
    flow f = run(target, depth + 1);
    // After -j the caller's next rule follows; after -g a chain without a verdict also ends the
    // chain that went there.
    if (!go && f == flow::fallthrough) return std::nullopt;
    return f;
  }

  const iptTable& t_;
  const packetFacts& p_;
};

}  // namespace

std::optional<firewallVerdict> nftVerdict(std::string_view text, const packetFacts& p, bool skipIptables) {
  // The last argument turns exceptions off: text that is not JSON, such as an error message, comes
  // back as a discarded value.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array())
    return std::nullopt;
  // Map nodes do not move when more chains are added, so the pointers gathered in base below stay
  // valid.
  std::map<chainKey, nftChain> chains;
  for (const json& item : doc["nftables"]) {
    if (!item.is_object()) continue;
    if (item.contains("chain") && item["chain"].is_object()) {
      const json& c = item["chain"];
      nftChain ch;
      ch.family = c.value("family", "");
      ch.table = c.value("table", "");
      ch.name = c.value("name", "");
      ch.base = c.contains("hook");
      ch.hook = c.value("hook", "");
      ch.type = c.value("type", "");
      ch.policy = c.value("policy", "accept");
      ch.prio = c.contains("prio") && c["prio"].is_number_integer() ? c["prio"].get<long>() : 0;
      chains[{ch.family, ch.table, ch.name}] = std::move(ch);
    } else if (item.contains("rule") && item["rule"].is_object()) {
      const json& r = item["rule"];
      // A rule is attached only to a chain already read, so the listing must give a chain before
      // its rules.
      auto it = chains.find({r.value("family", ""), r.value("table", ""), r.value("chain", "")});
      if (it != chains.end()) it->second.rules.push_back(&r);
    }
  }
  std::vector<const nftChain*> base;
  // Chains of type nat, of other hooks and of families other than ip and inet do not judge this
  // packet.
  for (const auto& [key, c] : chains)
    if (!(skipIptables && c.family == "ip" && c.table == "filter") && c.base && c.type == "filter" &&
        c.hook == (p.incoming ? "input" : "output") && (c.family == "ip" || c.family == "inet"))
      base.push_back(&c);
  // The listing's order breaks ties of priority, as the kernel registers them.
  std::stable_sort(base.begin(), base.end(), [&](const nftChain* a, const nftChain* b) {
    return std::tie(a->family, a->table) < std::tie(b->family, b->table);
  });
  return walkBase(base, [&](const nftChain& c, bool& unsure) {
    // Each base chain gets a fresh walker, and its doubts are merged so that an earlier one is not
    // lost.
    nftWalk w(chains, p);
    flow f = w.run(c, 0);
    unsure = unsure || w.unsure;
    return f;
  });
}

std::optional<firewallVerdict> iptablesVerdict(std::string_view saved, const packetFacts& p) {
  iptTable t;
  // inFilter follows the current section, while seen remembers that a filter table occurred at
  // all.
  bool inFilter = false, seen = false;
  std::size_t at = 0;
  while (at < saved.size()) {
    std::size_t nl = saved.find('\n', at);
    std::string_view line = saved.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? saved.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '*') {
      inFilter = line == "*filter";
      seen = seen || inFilter;
      continue;
    }
    // Other tables have INPUT and OUTPUT chains too, so their lines must not mix with those of the
    // filter table.
    if (!inFilter) continue;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0][0] == ':' && w.size() >= 2) {
      t.policies[w[0].substr(1)] = w[1];
      // Indexing creates the empty rule list that makes a chain without rules a known jump target.
      t.rules[w[0].substr(1)];
    } else if (w[0] == "-A" && w.size() >= 2) {
      t.rules[w[1]].push_back({{w.begin() + 2, w.end()}});
    }
  }
  if (!seen) return std::nullopt;
  std::string chain = p.incoming ? "INPUT" : "OUTPUT";
  iptWalk walk(t, p);
  flow f = walk.run(chain, 0);
  // An undeclared chain yields an empty policy here, which counts as accept.
  if (f == flow::fallthrough) f = t.policies[chain] == "DROP" ? flow::drop : flow::accept;
  firewallVerdict v;
  v.unsure = walk.unsure;
  if (f == flow::drop) {
    v.dropped = true;
    v.family = "ip";
    v.table = "filter";
    v.chain = chain;
  }
  return v;
}

bool iptablesOnNft(std::string_view saved) {
  // Only the leading comment line, where iptables-save names its backend, is searched; text
  // without a newline is taken whole.
  std::string_view first = saved.substr(0, saved.find('\n'));
  return first.find("(nf_tables)") != std::string_view::npos;
}

std::string openCommand(firewallManager m, uint16_t port, bool tcp, bool udp, bool incoming,
                        const firewallVerdict& v) {
  std::string n = std::to_string(port);
  std::vector<std::string> protos;
  if (tcp) protos.push_back("tcp");
  if (udp) protos.push_back("udp");
  std::string out;
  // Joined with "&&", so a later command runs only if the one before it succeeded.
  auto add = [&out](const std::string& c) { out += (out.empty() ? "" : " && ") + c; };
  switch (m) {
    case firewallManager::ufw:
      for (const std::string& pr : protos)
        add("sudo ufw allow " + std::string(incoming ? "in " : "out ") + n + "/" + pr);
      break;
    case firewallManager::firewalld: {
      std::string c = "sudo firewall-cmd --permanent";
      for (const std::string& pr : protos) c += " --add-port=" + n + "/" + pr;
      add(c);
      // --permanent changes only the stored configuration; the reload brings it into the running
      // firewall.
      add("sudo firewall-cmd --reload");
      break;
    }
    // -I puts the rule at the head of the chain, ahead of any rule that drops the packet.
    case firewallManager::iptables:
      for (const std::string& pr : protos)
        add("sudo iptables -I " + std::string(incoming ? "INPUT" : "OUTPUT") + " -p " + pr + " --dport " + n +
            " -j ACCEPT");
      break;
    case firewallManager::nftables: {
      // Names as nft takes them unquoted; anything else falls back to the usual table.
      auto plain = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
      };
      // All three names must pass, or none is used, so a command never mixes a real table with the
      // fallback chain.
      bool named = plain(v.family) && plain(v.table) && plain(v.chain);
      std::string where = named ? v.family + " " + v.table + " " + v.chain
                                : std::string("inet filter ") + (incoming ? "input" : "output");
      for (const std::string& pr : protos)
        add("sudo nft insert rule " + where + " " + pr + " dport " + n + " accept");
      break;
    }
  }
  return out;
}

}  // namespace ferrow
