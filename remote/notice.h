#pragma once
// The bridge's notice lines as the app reads them, and what the status line says of each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct sessionDevice {
  std::string Code;
  std::string Label;
  std::string IP;
};

struct sessionNotice {
  std::string State, Self, URL, IP, Token;
  int64_t Port = 0;
  bool Client = false;
  std::vector<sessionDevice> Devices;
  std::string Reason, Need;  // why the bridge ended the last selection (absent: nothing to say)
};

// A notice line holds at most this many bytes; a longer one ends the session.
inline constexpr std::size_t noticeLineLimit = 1'048'576;
// The overlay service's sign-in host, shared with the bridge.
inline constexpr std::string_view defaultLoginHost = "login.tailscale.com";

// Keys match without regard to case, unknown keys are ignored; nullopt for anything but an
// object with members of the right types.
std::optional<sessionNotice> decodeNotice(std::string_view line);

// https, exactly host, no user part, a path under "/a/": the only sign-in pages opened.
bool signInPage(std::string_view url, std::string_view host);

// The status line's text for n, looked up in the current language.
std::string display(const sessionNotice& n);

// Why the last selection (or, on an "error" notice, the bridge) ended, in the current language;
// empty when there is nothing to say.
std::string endedWhy(const sessionNotice& n);

}  // namespace ferrow
