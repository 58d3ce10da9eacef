#pragma once
// The pairing hello: the first message each side sends after TLS on a direct connection. One
// length byte, then "mode|host name|Tailscale tag" in UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "core/node.h"

namespace ferrow {

// The length byte allows 1 to 255 bytes of text.
inline constexpr std::size_t helloTextMax = 255;
// Mode of a dialling side that pairs because the user asked, and of every other pairing hello.
inline constexpr std::string_view modeUserRequested = "1";
inline constexpr std::string_view modePlain = "0";

// Every character that is not a letter, a digit, ".", "_" or "-" replaced by "_" (bytes that are
// not UTF-8 count as such characters).
std::string cleanHostName(std::string_view name);

// The own hello text from a cleaned host name. A name that would push the text past helloTextMax
// is cut at a character boundary: the name only labels the computer, and a hello that cannot be
// sent would keep it from ever pairing.
std::string helloText(bool userRequested, std::string_view name, std::string_view tag);

// Writes the length byte and the text in one call. Throws abortError (invalid_argument) for an
// empty text or one above helloTextMax.
void writeHello(conn& c, std::string_view text);
// Reads one hello frame: the length byte (1 to 255), then exactly that many bytes. Throws
// abortError on I/O errors and a zero length.
std::string readHello(conn& c);

// The text split at every "|".
std::vector<std::string_view> helloFields(std::string_view text);

// A pairing hello of the other side: exactly three fields, the first "0" or "1".
struct pairingHello {
  bool userRequested = false;
  std::string name;  // cleaned again
  std::string tag;
};
std::optional<pairingHello> parsePairingHello(std::string_view text);

}  // namespace ferrow
