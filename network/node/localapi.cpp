/*
 * Talks HTTP to the node daemon over its unix socket in two ways. request builds a fresh libcurl
 * handle per call, and its callbacks share one transfer record that gathers the body and watches
 * the context for cancellation. dial writes the upgrade request by hand, reads up to the end of
 * the reply's header, and returns the same socket as a raw stream. An HTTP error status is a
 * normal result of request, so callers must check the code, whereas dial fails on anything but
 * 101.
 */
#include "network/node/localapi.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <mutex>

#include "network/node/records.h"

namespace ferrow::embedded {

namespace {
// Without a deadline of the caller's, a request still ends.
constexpr auto requestLimit = std::chrono::seconds(30);

void curlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
  const context* ctx;
  std::string body;
  bool tooLong = false;
};

// The subtraction cannot wrap, since the body never grows past answerLimit. Returning 0 for a
// non-empty block makes libcurl abort the transfer.
size_t collect(char* p, size_t, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  if (n > answerLimit - t->body.size()) {
    t->tooLong = true;
    return 0;
  }
  t->body.append(p, n);
  return n;
}

// A non-zero result aborts the transfer, so cancelling the context ends a request that is already
// running.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<transfer*>(user)->ctx->cancelled() ? 1 : 0;
}

struct easyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct listDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
}  // namespace

outcome<apiReply> localApi::request(const context& ctx, std::string_view method, std::string_view path,
                                    std::string_view body) const {
  curlOnce();
  if (ctx.cancelled()) return failure{"cancelled"};
  std::unique_ptr<CURL, easyDeleter> curl(curl_easy_init());
  if (!curl) return failure{"curl_easy_init"};
  CURL* c = curl.get();
  transfer t{&ctx, {}, false};
  std::string url = "http://" + std::string(localApiHost) + "/localapi/v0/" + std::string(path);
  std::string verb(method);
  curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // The star turns proxies off for every host, so proxy variables in the environment have no
  // effect here.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  auto limit = std::min<clock::duration>(ctx.deadline() - clock::now(), requestLimit);
  // libcurl takes 0 as no timeout at all, so a deadline that has just passed, say -20 ms, is
  // raised to 1 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The progress callback runs only when this option is 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // An empty Expect header stops libcurl from sending its own and waiting for a 100 Continue.
  std::unique_ptr<curl_slist, listDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  if (!body.empty() || method != "GET") {
    // libcurl does not copy this data, so body must stay alive until the transfer ends. The option
    // implies POST, but the custom verb set above still decides the method sent, such as PATCH.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because the abort from collect would otherwise surface as a general write
  // error.
  if (t.tooLong) return failure{"answer too long"};
  if (rc != CURLE_OK) return failure{curl_easy_strerror(rc)};
  apiReply r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.code);
  r.body = std::move(t.body);
  return r;
}

outcome<connection> localApi::dial(const context& ctx, const std::string& ip, uint16_t port) const {
  auto sock = dialUnix(socket_, ctx);
  if (!sock) return sock.error();
  connection c;
  c.fd = std::move(sock.value());
  std::string req = "POST /localapi/v0/dial HTTP/1.1\r\nHost: " + std::string(localApiHost) +
                    "\r\nConnection: upgrade\r\nUpgrade: ts-dial\r\nDial-Host: " + ip +
                    "\r\nDial-Port: " + std::to_string(port) +
                    "\r\nDial-Network: tcp\r\nContent-Length: 0\r\n\r\n";
  if (auto w = writeAll(c.fd.get(), req, ctx); !w) return w.error();
  std::string head;
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > dialHeaderLimit) return failure{"dial reply too long"};
    // Reads in blocks; stream bytes that came with the header are kept for the stream.
    char buf[2048];
    ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n > 0) {
      head.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return failure{"dial: connection closed"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failure{"dial: read failed"};
    waited w = waitFor(c.fd.get(), POLLIN, ctx);
    if (w != waited::ready) return failure{w == waited::cancelled ? "cancelled" : "dial timed out"};
  }
  // "HTTP/1.1 101 Switching Protocols"
  std::string_view status(head);
  status = status.substr(0, status.find("\r\n"));
  // In "HTTP/1.1 101 Switching Protocols" the first space is at index 8, so the code is read from
  // index 9. Without a space the sum wraps to 0 and the text compared is "HTT", which is refused.
  if (status.size() < 12 || status.substr(0, 5) != "HTTP/" || status.substr(status.find(' ') + 1, 3) != "101")
    return failure{"dial refused: " + std::string(status)};
  c.pending = head.substr(end + 4);
  c.remote = joinHostPort(ip, port);
  return c;
}

}  // namespace ferrow::embedded
