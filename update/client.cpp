/*
 * Asks an update feed for a newer signed release and unpacks its package into a folder of its own.
 * Check fetches the statement from the address endpoint builds, and readStatement verifies the
 * signature before any release field is read. Prepare runs Check, download, extract and Check once
 * more, and only then gives the unpacked folder its final name. Until that move, two guard objects
 * undo on return what was put on disk.
 */
#include "update/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "update/extract.h"
#include "update/https.h"

namespace ferrow {

error notConfiguredError() {
  return {std::string(feedNotConfigured), {}, {}};
}
error validationError() {
  return {std::string(validationFailed), {}, {}};
}
error incompleteAppError() {
  return error::wrap(std::string(validationFailed) + ": incomplete app", validationError());
}

// Walks the chain of wrapped errors and compares whole texts. The longer text of
// incompleteAppError does not match validationFailed itself, but the error it wraps does.
bool isError(const error& e, std::string_view text) {
  for (const error* x = &e; x; x = x->wrapped.get())
    if (x->text == text) return true;
  return false;
}

namespace {
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The three numbers of a version in the pattern.
bool versionParts(std::string_view v, int (&out)[3]) {
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? v.find('.') : v.size();
    if (dot == std::string_view::npos) return false;
    std::string_view part = v.substr(0, dot);
    if (!digits(part) || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return false;
    std::from_chars(part.data(), part.data() + part.size(), out[i]);
    v.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return true;
}

// Upper case is refused because download compares the digest as text with what lowerHex writes.
bool lowerHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string lowerHex(const sha256Digest& d) {
  return asciiLower(hexUpper(d.data(), d.size()));
}

bool validPlatform(std::string_view p) {
  return p == "linux" || p == "macos" || p == "windows";
}

// A DNS name or IPv4 address, or an IPv6 address in brackets.
bool hostName(std::string_view host) {
  bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  for (char ch : host) {
    bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    // A colon counts only inside brackets, where hyphen and underscore do not: "[::1]" passes, a
    // bare "::1" does not.
    if (!(alnum || ch == '.' || (bracketed ? ch == ':' : (ch == '-' || ch == '_')))) return false;
  }
  return true;
}

// scheme "://" host [":" port], nothing else: no user information, path (not even "/"), query or
// fragment. Plain http only to 127.0.0.1, for a feed on the same computer.
bool validOrigin(std::string_view origin) {
  std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = asciiLower(origin.substr(0, sep));
  std::string_view authority = origin.substr(sep + 3);
  if (authority.empty() || authority.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative.
  for (char ch : authority)
    if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) >= 0x7f) return false;
  std::string_view host = authority, port;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    // After the bracket comes nothing or a colon with a port: "[::1]:8443" gives the host "[::1]",
    // brackets kept for hostName, and the port "8443".
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.empty()) return false;
  }
  if (!hostName(host)) return false;
  if (!port.empty()) {
    int n = 0;
    // The length limit comes before the conversion, so the number fits an int.
    if (!digits(port) || port.size() > 5) return false;
    std::from_chars(port.data(), port.data() + port.size(), n);
    if (n < 1 || n > 65535) return false;
  }
  if (scheme == "https") return true;
  return scheme == "http" && host == "127.0.0.1";
}

std::optional<Release> decodeRelease(std::string_view payload) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object and is
  // refused below.
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Release r;
  bool ok = readString(j, "App", r.App) && readString(j, "Version", r.Version) &&
            readString(j, "Platform", r.Platform) && readString(j, "Channel", r.Channel) &&
            readString(j, "Notes", r.Notes) && readString(j, "SHA256", r.SHA256) &&
            readInt64(j, "Size", r.Size) && readInt64(j, "Expires", r.Expires);
  if (!ok) return std::nullopt;
  return r;
}

error sysError(std::string_view what, const std::filesystem::path& p, int errnum) {
  return error::sys(std::string(what) + " " + p.string() + ": " + std::strerror(errnum), errnum);
}

// On Linux the descriptor is gone even when close is interrupted, so EINTR counts as closed; a
// retry could close a descriptor another thread has just opened.
int closeFd(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

std::string randomPart() {
  unsigned char r[8];
  secureRandom(r, sizeof r);
  return asciiLower(hexUpper(r, sizeof r));
}

// The temporary folder and all it holds go when Prepare returns, whatever the outcome.
struct tempFolder {
  // Stays empty until the folder has been made, so the destructor never removes one that Prepare
  // did not create.
  std::filesystem::path path;
  ~tempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The folders of path that do not exist yet, deepest first: a failed preparation removes those it
// made, so that it leaves nothing behind, not even an empty version folder.
struct newFolders {
  std::vector<std::filesystem::path> made;
  bool keep = false;
  // Must run before the folders are made. With /a there and /a/b/c wanted, it notes /a/b/c, then
  // /a/b, and stops at /a. lstat makes a dangling link count as existing.
  explicit newFolders(const std::filesystem::path& path) {
    struct stat st {};
    for (auto p = path; p.has_relative_path() && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
         p = p.parent_path())
      made.push_back(p);
  }
  ~newFolders() {
    // rmdir takes only empty folders: whatever another process put there meanwhile stays.
    if (!keep)
      for (const auto& p : made) ::rmdir(p.c_str());
  }
};

// Moves folder from to the new name to, never over anything that exists there.
result<void> moveNew(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These three codes can mean that the kernel or file system lacks the exclusive rename. Any
  // other, EEXIST among them, is final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return sysError("move", to, errno);
  // Without an exclusive rename: an empty folder of our own making is the only thing replaced.
  if (::mkdir(to.c_str(), 0700) != 0) return sysError("move", to, errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Kept because rmdir may overwrite errno.
    int e = errno;
    ::rmdir(to.c_str());
    return sysError("move", to, e);
  }
  return {};
}
}  // namespace

bool validVersion(std::string_view v) {
  int parts[3];
  return versionParts(v, parts);
}

// Compares numbers, not text: 1.10.0 is newer than 1.9.9 because 10 > 9. Equal or malformed
// versions give false, so Check offers nothing for them.
bool newer(std::string_view a, std::string_view b) {
  int x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
  if (!versionParts(a, x) || !versionParts(b, y)) return false;
  for (int i = 0; i < 3; ++i)
    if (x[i] != y[i]) return x[i] > y[i];
  return false;
}

// Check and download both start here, so a badly configured client fails before it sends a
// request. The result ends in a slash, and callers append "latest" or a digest.
result<std::string> Client::endpoint() const {
  if (Origin.empty() || Key.empty()) return notConfiguredError();
  if (!validOrigin(Origin) || (Track != "beta" && Track != "stable") || !validPlatform(Platform) ||
      !validVersion(Current))
    return validationError();
  return Origin + "/updates/" + Track + "/" + Platform + "/";
}

result<Release> readStatement(std::string_view body, const Client& c) {
  auto key = base64Decode(c.Key);
  // An Ed25519 public key is 32 bytes long.
  if (!key || key->size() != 32) return validationError();
  auto envelope = nlohmann::json::parse(body, nullptr, false);
  std::string payload64, signature64;
  if (!envelope.is_object() || !readString(envelope, "Payload", payload64) ||
      !readString(envelope, "Signature", signature64))
    return validationError();
  auto payload = base64Decode(payload64);
  auto signature = base64Decode(signature64);
  // The signature covers the decoded payload bytes just as they came, so they must not be parsed
  // and written out again before this check.
  if (!payload || !signature || !ed25519Verify(*key, *payload, *signature)) return validationError();

  auto r = decodeRelease(*payload);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(c.now().time_since_epoch()).count();
  // A correctly signed statement still has to be for this app, platform and track. One that
  // expires this very second passes. Expires < now is tested first, so the subtraction after it
  // cannot go negative.
  if (!r || r->App != productName || r->Platform != c.Platform || r->Channel != c.Track ||
      !validVersion(r->Version) || r->Size < 1 || r->Size > packageMax || !lowerHexDigest(r->SHA256) ||
      r->Expires < now || r->Expires - now > expiresAhead.count())
    return validationError();
  return *r;
}

// Three outcomes: an error, an empty optional when there is nothing newer, or the release.
result<std::optional<Release>> Client::Check() const {
  auto feed = endpoint();
  if (!feed) return feed.err();
  std::string body;
  auto answer = httpGet({*feed + "latest", checkLimit, caFile, stop},
                        [&body](const httpAnswer& a, std::string_view piece) -> std::optional<error> {
                          if (a.status == 204) return std::nullopt;  // a body there is ignored
                          // The size is tested before the append, so body never grows past
                          // statementMax.
                          if (a.status != 200 || body.size() + piece.size() > statementMax)
                            return validationError();
                          body.append(piece);
                          return std::nullopt;
                        });
  if (!answer) return answer.err();
  if (answer->status == 204) return std::optional<Release>();
  // Tested again for an answer that brought the handler no piece.
  if (answer->status != 200) return validationError();
  auto r = readStatement(body, *this);
  if (!r) return r.err();
  if (!newer(r->Version, Current)) return std::optional<Release>();
  return std::optional<Release>(std::move(*r));
}

result<void> Client::download(const std::filesystem::path& file, const Release& r) const {
  auto feed = endpoint();
  if (!feed) return feed.err();
  int fd = -1;
  int64_t copied = 0;
  sha256Stream hash;
  // A negative length counts as not stated; the bytes copied then decide.
  auto fits = [&r](const httpAnswer& a) { return a.status == 200 && (a.length < 0 || a.length == r.Size); };
  auto answer = httpGet(
      {*feed + r.SHA256, downloadLimit, caFile, stop},
      [&](const httpAnswer& a, std::string_view piece) -> std::optional<error> {
        if (!fits(a)) return validationError();
        // The file is made only at the first piece of a fitting answer, and O_EXCL refuses a name
        // that already exists.
        if (fd < 0) {
          fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
          if (fd < 0) return sysError("create", file, errno);
        }
        // One byte past Size is enough to know the package is too long.
        std::size_t take = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(r.Size + 1 - copied));
        hash.update(piece.data(), take);
        // write may take fewer bytes than it was given, so the rest is offered again.
        for (std::size_t done = 0; done < take;) {
          ssize_t n = ::write(fd, piece.data() + done, take - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return sysError("write", file, errno);
          done += static_cast<std::size_t>(n);
        }
        copied += static_cast<int64_t>(take);
        // With Size 10, 8 bytes copied and a piece of 5, take is 3 and copied becomes 11, which
        // ends the download. An accepted piece leaves copied at Size or less, so the room computed
        // above is at least 1.
        if (copied > r.Size) return validationError();
        return std::nullopt;
      });
  int closeErr = fd >= 0 ? closeFd(fd) : 0;
  if (!answer) return answer.err();
  if (closeErr != 0) return sysError("close", file, closeErr);
  if (!fits(*answer) || copied != r.Size || lowerHex(hash.finish()) != r.SHA256) return validationError();
  return {};
}

result<std::filesystem::path> Client::Prepare(std::string_view expectedDigest,
                                              const std::filesystem::path& target) const {
  auto first = Check();
  if (!first) return first.err();
  // The feed must still offer the very package the caller expects, or nothing is put on disk.
  if (!*first || (*first)->SHA256 != expectedDigest || !target.is_absolute()) return validationError();
  const Release& r = **first;

  // Declared before tmp, so it is destroyed after it: the temporary folder lies inside target, and
  // rmdir would fail while it was there.
  newFolders created(target);
  if (auto made = makeFolders(target); !made) return made.err();
  tempFolder tmp;
  std::string random;
  for (int attempt = 0; attempt < 16 && tmp.path.empty(); ++attempt) {
    random = randomPart();
    // Inside target, so that the final rename does not have to cross file systems.
    auto candidate = target / (".downloading-" + random);
    if (::mkdir(candidate.c_str(), 0700) == 0)
      tmp.path = candidate;
    else if (errno != EEXIST)
      return sysError("create", candidate, errno);
  }
  if (tmp.path.empty()) return sysError("create", target / ".downloading-", EEXIST);

  auto package = tmp.path / "package.zip";
  if (auto got = download(package, r); !got) return got.err();
  auto app = tmp.path / "app";
  if (::mkdir(app.c_str(), 0700) != 0) return sysError("create", app, errno);
  if (auto unpacked = extract(package, app, Platform); !unpacked) return unpacked.err();

  // A statement withdrawn or replaced while the package came stops the update.
  auto second = Check();
  if (!second) return second.err();
  if (!*second || (*second)->Version != r.Version || (*second)->SHA256 != expectedDigest)
    return validationError();

  // The random part gives each preparation its own folder, even for a version prepared before.
  auto done = target / (std::string(productName) + "-" + r.Version + "-" + random);
  if (auto moved = moveNew(app, done); !moved) return moved.err();
  // From here the target's folders stay. tmp still removes the package, but app has already been
  // moved out of it.
  created.keep = true;
  return done / appEntry(Platform);
}

}  // namespace ferrow
