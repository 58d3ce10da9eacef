/*
 * Runs one libcurl transfer to its end on the calling thread. httpGet sets the options and hands
 * both callbacks the same transfer record: onBody passes each piece to the sink and keeps its
 * error there, and onProgress reads the caller's stop flag. Afterwards a kept sink error wins over
 * curl's own code, and a transfer with neither yields the status and declared length.
 */
#include "update/https.h"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

namespace ferrow {

namespace {
struct transfer {
  CURL* curl = nullptr;
  const httpSink* sink = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::optional<error> failed;
};

httpAnswer answerOf(CURL* curl) {
  httpAnswer a;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) a.length = length;
  return a;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::size_t n = size * count;
  if (auto e = (*t->sink)(answerOf(t->curl), std::string_view(data, n))) {
    t->failed = std::move(*e);
    // Makes curl give up with a write error; httpGet then returns the kept error instead.
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  return t->stop && t->stop->load() ? 1 : 0;
}

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct easyHandle {
  CURL* h = curl_easy_init();
  ~easyHandle() { curl_easy_cleanup(h); }
};
}  // namespace

result<httpAnswer> httpGet(const httpRequest& request, const httpSink& sink) {
  initOnce();
  easyHandle easy;
  if (!easy.h) return error::sys("http: cannot start a transfer", ENOMEM);
  CURL* c = easy.h;
  transfer t{c, &sink, request.stop, {}};
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 302 comes back as an ordinary answer, and so do 404 and 500, so callers check the status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which does not mix with a program of several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    // Clears curl's default folder, so that the named file is the one source of authorities.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Ferrow");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (t.failed) return *t.failed;
  if (rc != CURLE_OK) {
    std::string text = std::string("http: ") + (detail[0] ? detail : curl_easy_strerror(rc));
    int code = rc == CURLE_OPERATION_TIMEDOUT ? ETIMEDOUT : rc == CURLE_ABORTED_BY_CALLBACK ? ECANCELED : EIO;
    return error::sys(std::move(text), code);
  }
  return answerOf(c);
}

}  // namespace ferrow
