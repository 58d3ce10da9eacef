#pragma once
// One GET over libcurl with the feed's rules: http or https only, redirects never followed, a
// total time limit, the system's certificate store unless the caller names its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

struct httpAnswer {
  long status = 0;
  int64_t length = -1;  // the declared Content-Length; -1 when unknown
};

struct httpRequest {
  std::string url;
  std::chrono::milliseconds limit{0};  // for the whole transfer, connection included
  std::string caFile;                  // empty: the system's store
  const std::atomic<bool>* stop = nullptr;
};

// Gets each piece of the body as it arrives, after the headers; an error it returns ends the
// transfer and is the result.
using httpSink = std::function<std::optional<error>(const httpAnswer&, std::string_view piece)>;

// The answer's status and declared length once the transfer ended. Errors: what the sink
// returned, or the network's (with ETIMEDOUT when the limit passed, ECANCELED after stop).
result<httpAnswer> httpGet(const httpRequest& request, const httpSink& sink);

}  // namespace ferrow
