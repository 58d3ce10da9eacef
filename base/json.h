#pragma once
// Reading JSON the way every file and message of the app is read: member names match without
// regard to ASCII letter case and unknown members are ignored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ferrow {

// Deeper nesting than this is no file or message of ours: nothing we read nests beyond four.
inline constexpr int jsonDepthMax = 64;

// The document, or a discarded value (is_discarded()) when the text is not JSON or nests arrays
// and objects deeper than maxDepth. A deep document is refused at its first too-deep bracket,
// before the rest is parsed or anything of it is built.
nlohmann::json parseJson(std::string_view text, int maxDepth = jsonDepthMax);

// The member of obj whose name equals key ignoring ASCII case; nullptr when there is none or obj
// is not an object. nlohmann::json keeps members sorted by name, so document order is lost: an
// exact match wins, then the byte-wise first case-folded match. nlohmann::ordered_json keeps
// document order, and there the first match in document order wins.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key);
const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, std::string_view key);

// Typed readers: when the member is absent (or null) they return true and leave out unchanged;
// when it has another type they return false and leave out unchanged.
bool readString(const nlohmann::json& obj, std::string_view key, std::string& out);
bool readBool(const nlohmann::json& obj, std::string_view key, bool& out);
// Integer numbers only (no fractions), within the range of int64_t.
bool readInt64(const nlohmann::json& obj, std::string_view key, int64_t& out);
// An array of strings; any other element type is a mismatch.
bool readStringList(const nlohmann::json& obj, std::string_view key, std::vector<std::string>& out);

bool readString(const nlohmann::ordered_json& obj, std::string_view key, std::string& out);
bool readBool(const nlohmann::ordered_json& obj, std::string_view key, bool& out);
bool readInt64(const nlohmann::ordered_json& obj, std::string_view key, int64_t& out);
bool readStringList(const nlohmann::ordered_json& obj, std::string_view key, std::vector<std::string>& out);

// ASCII case-insensitive equality, the rule for member names.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace ferrow
