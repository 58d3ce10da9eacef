#pragma once
// File lists on the Linux clipboard: text/uri-list (RFC 2483) and GNOME's
// x-special/gnome-copied-files, which Qt does not parse.
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// The absolute, lexically cleaned path of a local file URI ("file:///a%20b", "file://localhost/a",
// "file:/a"); empty for any other URI, a malformed escape or an escaped NUL.
std::string localPath(std::string_view uri);

// The paths of a text/uri-list: URIs one a line (CRLF, LF tolerated), "#" lines are comments.
// Empty when it holds no URI or any URI is not a local file.
std::vector<std::string> parseURIList(std::string_view text);

// The paths of x-special/gnome-copied-files: "copy" or "cut", then one URI a line. Empty when
// the first line is neither or any URI is not a local file.
std::vector<std::string> parseGnomeCopiedFiles(std::string_view text);

// Percent-encoded file URIs of absolute paths, each ended with CRLF.
std::string uriList(const std::vector<std::string>& paths);
// "copy", then one URI a line, without a final line end.
std::string gnomeCopiedFiles(const std::vector<std::string>& paths);

}  // namespace ferrow
