/*
 * Turns the JSON table embedded in the program into networkTool rows with compiled hint patterns,
 * and finds a tool by its key or by an adapter's text. Decoding stops at the first fault by
 * throwing, and decodeTools turns that into an error value. The embedded table is decoded once and
 * its result kept: loadNetworkTools reports a failure, while networkTools, on which both lookups
 * rest, aborts on it. Pointers handed out by the lookups point into that kept table and stay valid
 * while the program runs.
 */
#include "core/tools.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "resources/embedded.h"

namespace ferrow {
namespace {

// Thrown by the decoder at the first fault; decodeTools turns it into its error.
struct brokenTable {
  // Not owned: the throwing code passes string literals, which outlive the unwinding.
  const char* what;
};

// Being noreturn, it lets callers use a value right after its check without an else branch.
[[noreturn]] void broken(const char* what) {
  throw brokenTable{what};
}

// Reads a required member; an empty string is refused like a missing one.
std::string text(const nlohmann::json& row, std::string_view key) {
  const nlohmann::json* v = member(row, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) broken("a row lacks a text member");
  return v->get<std::string>();
}

bool secureAddress(const std::string& url) {
  static constexpr std::string_view scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  auto host = url.substr(scheme.size(), url.find_first_of("/?#", scheme.size()) - scheme.size());
  return !host.empty() && host.find_first_of("@ ") == std::string::npos;
}

std::vector<networkTool> decode(std::string_view table) {
  auto j = parseJson(table);
  // Text that is not valid JSON ends up here too, with the same message.
  if (!j.is_array()) broken("not a JSON array");
  std::vector<networkTool> tools;
  for (const auto& row : j) {
    if (!row.is_object()) broken("a row is not an object");
    networkTool t;
    t.Key = text(row, "key");
    t.Name = text(row, "name");
    t.URL = text(row, "url");
    if (!secureAddress(t.URL)) broken("a download page is not an https address");
    const nlohmann::json* hints = member(row, "hints");
    if (!hints || !hints->is_array() || hints->empty()) broken("a row has no hints");
    for (const auto& h : *hints) {
      if (!h.is_string() || h.get_ref<const std::string&>().empty()) broken("a hint is not a text");
      const auto& hint = h.get_ref<const std::string&>();
      // Patterns are case-sensitive and run on lower-cased text, so a hint with a capital could
      // not match. Only ASCII letters are tested; the bytes of other scripts pass.
      for (char c : hint)
        if (c >= 'A' && c <= 'Z') broken("a hint is not lower-case");
      // QuoteMeta makes the hint literal. The borders differ: a digit may follow but not precede,
      // so the hint "zerotier" is found in "zerotier2" but not in "zerotierx" or "2zerotier".
      auto re = std::make_shared<const re2::RE2>("(^|[^a-z0-9])" + re2::RE2::QuoteMeta(hint) + "([^a-z]|$)");
      if (!re->ok()) broken("a hint does not compile");
      t.Hints.push_back(hint);
      t.matches.push_back(std::move(re));
    }
    // A missing or null member leaves the default, false.
    if (const nlohmann::json* w = member(row, "windows"); w && !w->is_null()) {
      if (!w->is_boolean()) broken("windows is not a boolean");
      t.Windows = w->get<bool>();
    }
    // Unique keys mean that toolByKey has at most one answer.
    for (const auto& other : tools)
      if (other.Key == t.Key) broken("a key appears twice");
    tools.push_back(std::move(t));
  }
  return tools;
}

const result<std::vector<networkTool>>& embedded() {
  // A local static is initialized once even when threads race for it, and a failure is kept just
  // like a table.
  static const result<std::vector<networkTool>> tools =
      toolFiles_count == 1 ? decodeTools(toolFiles[0].text())
                           : result<std::vector<networkTool>>(error{"network-tool table: missing", {}, {}});
  return tools;
}

}  // namespace

result<std::vector<networkTool>> decodeTools(std::string_view text) {
  try {
    return decode(text);
  } catch (const brokenTable& b) {
    return error{std::string("network-tool table: ") + b.what, {}, {}};
  }
}

result<void> loadNetworkTools() {
  const auto& tools = embedded();
  if (!tools) return tools.err();
  return {};
}

const std::vector<networkTool>& networkTools() {
  const auto& tools = embedded();
  if (!tools) {
    // Start-up checks the table first (loadNetworkTools): only a program that skipped it gets here.
    std::fprintf(stderr, "%s\n", tools.err().text.c_str());
    std::abort();
  }
  return *tools;
}

const networkTool* toolByKey(std::string_view key) {
  for (const auto& t : networkTools())
    if (t.Key == key) return &t;
  return nullptr;
}

// The caller must lower-case the text beforehand. When several tools match, the earlier row wins,
// so the table's order matters.
const networkTool* toolMatching(std::string_view lowered) {
  for (const auto& t : networkTools())
    for (const auto& re : t.matches)
      if (re2::RE2::PartialMatch(lowered, *re)) return &t;
  return nullptr;
}

}  // namespace ferrow
