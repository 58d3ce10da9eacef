// Test helper: a stand-in tailscaled. It takes the flags the bridge's driver passes, serves the
// local API on its socket with the daemon's rules, plays the sign-in states, and carries tailnet
// connections to other stand-ins over plain TCP ("wire"), forwarding inbound ones to loopback
// ports the way userspace networking does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "network/io/carry.h"
#include "network/io/socket.h"
#include "network/standin/fakenode.h"

using namespace ferrow::embedded;
using ferrow::standin::fakeNode;
using ferrow::standin::json;

namespace {

constexpr std::size_t headLimit = 16 * 1024;
// Checked against Content-Length before any of the body is read.
constexpr std::size_t bodyLimit = 1 << 20;

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Carries both ways until both directions ended; an end of input is passed on as a half-close,
// a failure ends both.
void pipeBoth(connection a, connection b) {
  // Shutting down both sockets after a failure wakes the other direction if it is blocked in a
  // read, so the join below can finish.
  auto carry = [](connection& from, connection& to) {
    context bg;
    if (carryOneWay(from, to, bg) == carried::eof) return;
    ::shutdown(from.fd.get(), SHUT_RDWR);
    ::shutdown(to.fd.get(), SHUT_RDWR);
  };
  // The thread works on references to a and b, so it has to be joined before they are destroyed
  // and their sockets closed.
  std::jthread back([&] { carry(b, a); });
  carry(a, b);
  back.join();
}

// The query stays percent-encoded here; param decodes the one value it is asked for.
struct request {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Gives nullopt for a request that is malformed, too large or too slow. Head and body share one
// ten-second limit.
std::optional<request> readRequest(connection& c) {
  context limit = context().within(std::chrono::seconds(10));
  std::string head;
  std::size_t end;
  // Reads byte by byte so that nothing after the blank line is taken: the body, or the first bytes
  // of a dialled stream, must stay in the socket for the next reader.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > headLimit) return std::nullopt;
    std::string one;
    if (!readExactly(c, 1, one, limit)) return std::nullopt;
    head += one;
  }
  request r;
  std::string_view h(head);
  std::string_view line = h.substr(0, h.find("\r\n"));
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  // A request line needs two separate spaces. "GET /x HTTP/1.1" has them at 3 and 6; "GET /x" has
  // one, so both searches find the same place.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  h.remove_prefix(line.size() + 2);
  // The head ends with an empty line, so after the last header the rest begins with "\r\n" and the
  // loop stops. A head without headers stops at once.
  while (!h.empty() && !h.starts_with("\r\n")) {
    std::string_view l = h.substr(0, h.find("\r\n"));
    h.remove_prefix(l.size() + 2);
    auto colon = l.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view v = l.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    // A repeated header keeps only its last value.
    r.headers[lower(std::string(l.substr(0, colon)))] = std::string(v);
  }
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
    if (ec != std::errc() || length > bodyLimit) return std::nullopt;
  }
  // Without Content-Length the body stays empty; a chunked body is not read.
  if (length && !readExactly(c, length, r.body, limit)) return std::nullopt;
  return r;
}

std::string header(const request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::string param(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    std::string kv = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    // The "=" is part of the match, so looking for "addr" does not find "address=".
    if (kv.starts_with(name + "=")) {
      std::string v, raw = kv.substr(name.size() + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned byte = 0;
        // Both characters after the percent sign must be hex digits; otherwise, as in "%4z" or a
        // "%" at the end, the text is kept as it stands. A "+" is not turned into a space.
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::from_chars(raw.data() + i + 1, raw.data() + i + 3, byte, 16).ptr == raw.data() + i + 3) {
          v += static_cast<char>(byte);
          i += 2;
        } else {
          v += raw[i];
        }
      }
      return v;
    }
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return {};
}

void reply(connection& c, int code, const std::string& body,
           const std::string& type = "text/plain; charset=utf-8") {
  static const std::map<int, std::string> reasons = {
      {200, "OK"},        {204, "No Content"},         {400, "Bad Request"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {502, "Bad Gateway"}};
  // at() throws for a code that is not in the table, so a new code needs its reason there first.
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reasons.at(code) + "\r\n";
  // A 204 answer has no body by the rules of HTTP, so it gets neither a type nor a length.
  if (code != 204)
    out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Each connection serves one request: serveApi returns after the reply and the socket closes
  // with it.
  out += "Connection: close\r\n\r\n";
  if (code != 204) out += body;
  context bg;
  writeAll(c.fd.get(), out, bg);
}

void replyJSON(connection& c, const json& j) {
  reply(c, 200, j.dump(), "application/json");
}

// The wire may live in another network namespace than the computer (the control's "WireNetns",
// a namespace file): then the stand-ins carry connections between computers that have no route
// to each other, while inbound ones still reach this computer's loopback. Sockets stay in the
// namespace they were made in, so only their making moves this thread there.
class wireNamespace {
 public:
  // An empty path means no move and is not a failure. Otherwise the caller must check failed()
  // before making a socket, or it would be made in the thread's own namespace.
  explicit wireNamespace(const std::string& path) {
    if (path.empty()) return;
    // Opened before the move, since this descriptor is the only way back. The path names the
    // calling thread because setns moves one thread, not the process.
    own_.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    fileDesc there(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    entered_ = own_.valid() && there.valid() && ::setns(there.get(), CLONE_NEWNET) == 0;
    failed_ = !entered_;
  }
  ~wireNamespace() {
    // A thread left in the wrong namespace would make its later sockets there, loopback ones
    // included, and a destructor cannot report that, so the process stops.
    if (entered_ && ::setns(own_.get(), CLONE_NEWNET) != 0) std::abort();
  }
  wireNamespace(const wireNamespace&) = delete;
  wireNamespace& operator=(const wireNamespace&) = delete;
  bool failed() const { return failed_; }

 private:
  fileDesc own_;
  bool entered_ = false, failed_ = false;
};

// Carries a tailnet connection from src to dst over the wire of the stand-in that serves dst.
outcome<connection> wireDial(fakeNode& node, const std::string& ip, uint16_t port) {
  auto r = node.routeTo(ip);
  // A peer that is offline or has no wire address fails here, before any socket is made.
  if (!r || !r->peer.value("Online", false) || r->wire.empty()) return failure{"no route"};
  auto colon = r->wire.rfind(':');
  uint16_t wport = 0;
  std::from_chars(r->wire.data() + colon + 1, r->wire.data() + r->wire.size(), wport);
  context limit = context().within(std::chrono::seconds(5));
  // Starts as a failure, so this error stands if the namespace cannot be entered.
  outcome<connection> c = failure{"wire namespace"};
  {
    // The block ends the stay in the wire's namespace as soon as the socket exists; the handshake
    // below works from either one.
    wireNamespace in(node.control().value("WireNetns", ""));
    if (!in.failed()) c = dialTcp(r->wire.substr(0, colon), wport, limit);
  }
  if (!c) return c.error();
  std::string hello = "STANDIN " + node.selfIPv4() + " " + std::to_string(node.nextSourcePort()) + " " + ip +
                      " " + std::to_string(port) + "\n";
  if (!writeAll(c->fd.get(), hello, limit)) return failure{"wire write"};
  std::string answer, one;
  while (answer.empty() || answer.back() != '\n') {
    // One byte at a time again: payload may follow right behind "OK\n" and belongs to the caller.
    // The longest answer is "RST\n", so anything past a few bytes is not an answer.
    if (answer.size() > 8 || !readExactly(c.value(), 1, one, limit)) return failure{"wire closed"};
    answer += one;
  }
  if (answer != "OK\n") return failure{"connection refused"};
  return c;
}

// Owns the connection from here on. Errors can be told as HTTP only until the 101 answer goes out,
// so the wire is dialled and accepted before that.
void serveDial(fakeNode& node, connection c, const request& r) {
  if (r.method != "POST") return reply(c, 405, "POST required\n");
  // Connection may list several words in any case, so it is searched; Upgrade has to match
  // exactly.
  if (lower(header(r, "connection")).find("upgrade") == std::string::npos ||
      header(r, "upgrade") != "ts-dial")
    return reply(c, 400, "bad ts-dial upgrade\n");
  std::string host = header(r, "dial-host"), port = header(r, "dial-port");
  if (host.empty() || port.empty()) return reply(c, 400, "missing Dial-Host or Dial-Port header\n");
  uint16_t p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The whole text must be a number that fits 16 bits: "39482" passes, "70000" is out of range and
  // "80x" leaves a character over. These fail with the same answer as a node that is not running.
  if (ec != std::errc() || end != port.data() + port.size() || !node.running())
    return reply(c, 502, "dial failure: unreachable\n");
  // Logged before the attempt, so a dial that fails leaves a line too.
  node.log("dial " + host + ":" + port);
  auto out = wireDial(node, host, p);
  if (!out) return reply(c, 502, "dial failure: " + out.error().text + "\n");
  context bg;
  writeAll(c.fd.get(), "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: ts-dial\r\n\r\n",
           bg);
  // From here the socket carries raw bytes both ways, without a time limit, until both directions
  // end.
  pipeBoth(std::move(c), std::move(out.value()));
}

// Answers one request and then drops the connection. The checks on host and headers come before
// the path is looked at, so they hold for each endpoint. A request that cannot be read is closed
// without an answer.
void serveApi(fakeNode& node, connection c) {
  auto r = readRequest(c);
  if (!r) return;
  std::string host = header(*r, "host");
  if (!host.empty() && host != "local-tailscaled.sock")
    return reply(c, 403, "invalid localapi Host header\n");
  // Browsers add these headers to requests made by pages, so their presence marks a caller other
  // than a local client.
  if (r->headers.count("origin") || r->headers.count("referer")) return reply(c, 403, "invalid request\n");
  const std::string prefix = "/localapi/v0/";
  if (!r->path.starts_with(prefix)) return reply(c, 404, "not found\n");
  std::string ep = r->path.substr(prefix.size());
  // Dial takes the connection over instead of answering and closing; c must not be used after
  // this.
  if (ep == "dial") return serveDial(node, std::move(c), *r);
  if (ep == "status") {
    if (r->method != "GET") return reply(c, 405, "want GET\n");
    return replyJSON(c, node.status());
  }
  if (ep == "whois") {
    std::string addr = param(r->query, "addr");
    if (addr.empty()) return reply(c, 400, "missing 'addr' parameter\n");
    auto w = node.whoIs(addr);
    if (!w) return reply(c, 404, "no match for IP:port\n");
    return replyJSON(c, *w);
  }
  if (ep == "logout") {
    // A wrong method gives 400 here, not the 405 that start and login-interactive give.
    if (r->method != "POST") return reply(c, 400, "want POST\n");
    node.logout();
    node.log("logout");
    return reply(c, 204, "");
  }
  if (ep == "prefs") {
    if (r->method == "GET") return replyJSON(c, node.prefs());
    if (r->method != "PATCH") return reply(c, 405, "unsupported method\n");
    json m = json::parse(r->body, nullptr, false);
    if (!m.is_object()) return reply(c, 400, json{{"Error", "bad JSON"}}.dump(), "application/json");
    // A daemon that will not take inbound away again (a policy, a broken state).
    if (m.value("ShieldsUpSet", false) && m.value("ShieldsUp", false) && node.refuseShieldsUp()) {
      // Returns before patchPrefs, so no other field of the same request is applied either.
      // Requests to lower the shields do not get here and use up no refusal.
      node.log("shields up refused");
      return reply(c, 400, json{{"Error", "prefs update denied"}}.dump(), "application/json");
    }
    // p holds the full preferences after the change, so the log line shows the value in force and
    // not just the one asked for.
    json p = node.patchPrefs(m);
    if (m.contains("ShieldsUpSet"))
      node.log(std::string("shields ") + (p.value("ShieldsUp", false) ? "up" : "down"));
    return replyJSON(c, p);
  }
  if (ep == "start") {
    if (r->method != "POST") return reply(c, 405, "want POST\n");
    json o = json::parse(r->body, nullptr, false);
    // startWith walks UpdatePrefs as an object, so anything else is turned away first.
    if (!o.is_object() || !o.contains("UpdatePrefs") || !o["UpdatePrefs"].is_object())
      return reply(c, 400, "bad start options\n");
    node.startWith(o["UpdatePrefs"]);
    json p = node.prefs();
    node.log("start " + p.value("Hostname", "") + " " + p.value("ControlURL", "") +
             (p.value("ShieldsUp", false) ? " shields-up" : ""));
    return reply(c, 204, "");
  }
  if (ep == "login-interactive") {
    if (r->method != "POST") return reply(c, 405, "want POST\n");
    node.loginInteractive();
    node.log("login-interactive");
    return reply(c, 204, "");
  }
  if (ep == "serve-config") {
    if (r->method == "GET") return replyJSON(c, node.serveConfig());
    if (r->method != "POST") return reply(c, 405, "method not allowed\n");
    json cfg = json::parse(r->body, nullptr, false);
    if (!cfg.is_object()) return reply(c, 400, json{{"Error", "decoding config"}}.dump(), "application/json");
    // Serving needs a node in Running, so a client has to finish signing in before it posts a
    // configuration.
    if (!node.running()) return reply(c, 400, json{{"Error", "netMap is nil"}}.dump(), "application/json");
    // A daemon whose policy keeps serve off.
    if (node.control().value("RefuseServe", false))
      return reply(c, 403, json{{"Error", "serve config denied"}}.dump(), "application/json");
    // Replaces the whole configuration, so posting {} removes the forwards. serveWire reads it
    // once per connection; connections already carried go on.
    node.setServeConfig(cfg);
    node.log("serve " + cfg.dump());
    return reply(c, 200, "");
  }
  reply(c, 404, "not found\n");
}

// An inbound tailnet connection, handed over by another stand-in.
void serveWire(fakeNode& node, connection c) {
  // Covers the opening line, the local dial and the first writes. pipeBoth does not use it, so the
  // connection itself may last longer.
  context limit = context().within(std::chrono::seconds(5));
  std::string line, one;
  while (line.empty() || line.back() != '\n') {
    // Caps the line, so a peer that sends no line end cannot make it grow without bound.
    if (line.size() > 128 || !readExactly(c, 1, one, limit)) return;
    line += one;
  }
  char src[64] = {}, dst[64] = {};
  unsigned sport = 0, dport = 0;
  // 63 characters and the closing zero fill the 64-byte arrays. All four fields are needed;
  // otherwise the connection closes without an answer.
  if (std::sscanf(line.c_str(), "STANDIN %63s %u %63s %u", src, &sport, dst, &dport) != 4) return;
  // wireDial turns this answer into "connection refused".
  auto refuse = [&] { writeAll(c.fd.get(), "RST\n", limit); };
  // Inbound is taken only while the node runs, for its own IPv4 address, and with the shields
  // down. They are read anew for each connection, so raising them stops new ones but not those
  // already carried.
  if (!node.running() || dst != node.selfIPv4() || node.shieldsUp()) return refuse();
  std::string source = std::string(src) + ":" + std::to_string(sport);
  json tcp = node.serveConfig().value("TCP", json::object());
  std::string key = std::to_string(dport);
  outcome<connection> local = failure{""};
  uint16_t mapped = 0;
  // A port in the serve configuration goes to its TCPForward target; any other goes to the same
  // port on loopback. The two paths tell the receiver the source in different ways: a PROXY line
  // here, an entry for whoIs there.
  if (tcp.contains(key)) {
    std::string fwd = tcp[key].value("TCPForward", "");
    auto colon = fwd.rfind(':');
    uint16_t fport = 0;
    std::from_chars(fwd.data() + colon + 1, fwd.data() + fwd.size(), fport);
    local = dialTcp(fwd.substr(0, colon), fport, limit);
    if (!local) return refuse();
    if (tcp[key].value("ProxyProtocol", 0) == 1) {
      std::string proxy = "PROXY TCP4 " + std::string(src) + " " + dst + " " + std::to_string(sport) + " " +
                          std::to_string(dport) + "\r\n";
      writeAll(local->fd.get(), proxy, limit);
    }
  } else {
    local = dialTcp("127.0.0.1", static_cast<uint16_t>(dport), limit);
    if (!local) return refuse();
    // Our own port on this loopback connection is the remote port the local server sees, and so
    // the one it will ask whoIs about.
    mapped = localPort(local->fd.get());
    node.mapInbound(mapped, source);
  }
  node.log("inbound " + source + " -> " + key);
  // Sent only once the local side is connected and any mapping is in place, so the dialler sends
  // no payload before that.
  writeAll(c.fd.get(), "OK\n", limit);
  pipeBoth(std::move(c), std::move(local.value()));
  // Zero means the serve path was taken and nothing was mapped. Otherwise the entry lives exactly
  // as long as the piping.
  if (mapped) node.unmapInbound(mapped);
}

// Runs one thread per connection. node and the listener's descriptor are borrowed, so both must
// last until the process ends.
void acceptLoop(int listener, fakeNode& node, void (*serve)(fakeNode&, connection)) {
  context bg;
  for (;;) {
    auto c = acceptNext(listener, bg);
    if (!c) continue;
    // Detached: a connection is served until its peer goes, and the process ends by signal.
    std::thread(serve, std::ref(node), std::move(c.value())).detach();
  }
}

// A socket file can outlive its process; only a connection that succeeds shows that someone still
// listens.
bool liveSocket(const std::string& path) {
  context limit = context().within(std::chrono::seconds(1));
  return dialUnix(path, limit).ok();
}

// Returns the exit code, so main can report and leave in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "standin-tailscaled: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (!a.starts_with("--")) return fail("unexpected argument " + a);
    // "--tun=x" has its "=" at 5, so the name is the 3 characters from 2, "tun", and the value is
    // "x". A flag without "=" gets "true"; a repeated one keeps its last value.
    flags[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
        eq == std::string::npos ? "true" : a.substr(eq + 1);
  }
  for (const auto& [k, v] : flags)
    if (k != "tun" && k != "state" && k != "statedir" && k != "socket" && k != "port" &&
        k != "no-logs-no-support")
      return fail("unknown flag --" + k);
  // Looking up an absent flag gives an empty string, so leaving one out fails these tests just as
  // a wrong value does.
  if (flags["tun"] != "userspace-networking") return fail("only userspace networking is played");
  if (flags["state"] != "mem:") return fail("only in-memory state is played");
  if (flags["port"] != "0" || flags["no-logs-no-support"] != "true" || flags["statedir"].empty())
    return fail("missing flags");
  const char* controlPath = std::getenv("FERROW_STANDIN_CONTROL");
  if (!controlPath) return fail("FERROW_STANDIN_CONTROL not set");
  const char* logsDir = std::getenv("TS_LOGS_DIR");
  const char* noLogs = std::getenv("TS_NO_LOGS_NO_SUPPORT");
  // The log folder must be the state folder itself, so a driver that leaves it elsewhere fails at
  // start.
  if (!logsDir || std::string(logsDir) != flags["statedir"] || !noLogs || std::string(noLogs) != "true")
    return fail("log environment not set");

  // SIGTERM is taken by a waiting thread, so every other thread runs with it blocked.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Threads inherit the mask when they are made, so this has to come before the first one starts;
  // sigwait below also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakeNode node(controlPath);
  json c = node.control();
  std::string sock = flags["socket"];
  // bind fails on a path that exists, so a leftover file is removed, but only after a connection
  // attempt shows that nobody answers on it.
  if (::access(sock.c_str(), F_OK) == 0) {
    if (liveSocket(sock)) return fail("socket " + sock + " is in use");
    ::unlink(sock.c_str());
  }

  // Port 0 lets the system choose a free port; the real one is published in the ".wire" file
  // below.
  std::string wire = c.value("Wire", "127.0.0.1:0");
  auto colon = wire.rfind(':');
  uint16_t wport = 0;
  std::from_chars(wire.data() + colon + 1, wire.data() + wire.size(), wport);
  fileDesc wl;
  {
    // Only the making of the socket happens inside the namespace. Bind and listen then act in the
    // namespace the socket belongs to, though the thread is back in its own.
    wireNamespace in(c.value("WireNetns", ""));
    if (in.failed()) return fail("cannot enter the wire's namespace");
    wl.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  }
  sockaddr_in wa{};
  wa.sin_family = AF_INET;
  wa.sin_port = htons(wport);
  ::inet_pton(AF_INET, wire.substr(0, colon).c_str(), &wa.sin_addr);
  int one = 1;
  ::setsockopt(wl.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(wl.get(), reinterpret_cast<sockaddr*>(&wa), sizeof wa) != 0 || ::listen(wl.get(), 16) != 0)
    return fail("cannot listen on wire " + wire);
  // Written aside and then renamed, so a reader finds the whole address or no file. The stream
  // closes at the end of this statement, before the rename, and the socket already listens by
  // then.
  std::ofstream(std::string(controlPath) + ".wire.tmp")
      << wire.substr(0, colon) << ":" << localPort(wl.get());
  std::rename((std::string(controlPath) + ".wire.tmp").c_str(), (std::string(controlPath) + ".wire").c_str());
  // Detached: the accept loops run until the process ends by signal.
  std::thread(acceptLoop, wl.get(), std::ref(node), &serveWire).detach();

  // A real daemon takes a moment before its socket appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(c.value("SocketDelayMs", 200)));
  fileDesc api(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  // The path must leave a byte for the closing zero, which the zeroed structure supplies.
  if (sock.size() >= sizeof ua.sun_path) return fail("socket path too long");
  std::memcpy(ua.sun_path, sock.data(), sock.size());
  if (::bind(api.get(), reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0 || ::listen(api.get(), 16) != 0)
    return fail("cannot listen on " + sock);
  ::chmod(sock.c_str(), 0666);
  // Logged once the socket listens, so a test that waits for this line can connect at once.
  node.log("up");
  std::thread(acceptLoop, api.get(), std::ref(node), &serveApi).detach();

  int sig = 0;
  // Holds the main thread until SIGTERM or SIGINT comes; the detached threads do all the serving
  // meanwhile.
  sigwait(&stop, &sig);
  // Gone with us: a wire address that is there belongs to a running stand-in.
  ::unlink((std::string(controlPath) + ".wire").c_str());
  // The same line is logged for SIGINT.
  node.log("sigterm");
  ::unlink(sock.c_str());
  // _Exit does not flush the standard streams, so this does. It also runs no destructors, which
  // matters because detached threads may still be using node and the listeners.
  std::fflush(nullptr);
  std::_Exit(0);
}
