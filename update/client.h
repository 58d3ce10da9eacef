#pragma once
// The update client: asks the release feed whether a newer version exists, and on request
// downloads the package, proves it against the signed statement and unpacks it into a fresh
// folder beside the installed copy, which it never touches. It knows nothing of the app.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

// Error texts. The incomplete-app error wraps the validation error, so both compare as a refusal.
inline constexpr std::string_view feedNotConfigured = "update feed not configured";
inline constexpr std::string_view validationFailed = "update validation failed";

error notConfiguredError();
error validationError();
error incompleteAppError();
// True when e or an error it wraps has this text.
bool isError(const error& e, std::string_view text);

inline constexpr std::size_t statementMax = 32'768;
inline constexpr int64_t packageMax = 268'435'456;
inline constexpr std::chrono::seconds checkLimit{12};
inline constexpr std::chrono::seconds downloadLimit{300};
inline constexpr std::chrono::seconds expiresAhead{7'200};

// The signed release statement.
struct Release {
  std::string App;
  std::string Version;
  std::string Platform;
  std::string Channel;
  std::string Notes;
  std::string SHA256;
  int64_t Size = 0;
  int64_t Expires = 0;
};

// A folder name part: the product, the version and the random part joined by hyphens.
inline constexpr std::string_view productName = "Ferrow";

// The settings of one check. The fields after the five texts are the instance's own: tests point
// them at a local feed and clock.
struct Client {
  std::string Origin;    // scheme, host and optional port only
  std::string Key;       // Ed25519 public key, 32 bytes in standard base64
  std::string Track;     // "beta" or "stable"
  std::string Platform;  // "linux", "macos" or "windows"
  std::string Current;   // the installed version

  // PEM file of the certificate authorities the feed's certificate must chain to; empty for the
  // system's store.
  std::string caFile;
  // Wall time for the statement's expiry.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // When set and true, a running transfer ends at once with an error.
  const std::atomic<bool>* stop = nullptr;

  // The feed address: Origin + "/updates/" + Track + "/" + Platform + "/".
  result<std::string> endpoint() const;
  // A newer release, or none.
  result<std::optional<Release>> Check() const;
  // The prepared app inside a new folder of target, after the package matched the statement
  // twice; on any failure target holds nothing new.
  result<std::filesystem::path> Prepare(std::string_view expectedDigest,
                                        const std::filesystem::path& target) const;
  // The package into a new file at file (the caller removes it after a failure).
  result<void> download(const std::filesystem::path& file, const Release& r) const;
};

// The version pattern: three numbers of at most five digits, no leading zeros.
bool validVersion(std::string_view v);
// a is a higher version than b (both in the version pattern).
bool newer(std::string_view a, std::string_view b);

// The statement in a feed's "latest" answer, proven and checked for the client; validationError
// for anything that is not a valid statement signed with the client's key.
result<Release> readStatement(std::string_view body, const Client& c);

}  // namespace ferrow
