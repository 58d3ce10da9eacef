/*
 * Parses JSON text under a nesting limit, finds members by case-folded name and copies typed
 * values out of them. The json and ordered_json overloads forward to shared templates, so both
 * kinds get the same checks. A read passes through present and member to findMember, and the
 * caller's variable is assigned only once the checks have passed. No state is kept between calls.
 */
#include "base/json.h"

namespace ferrow {

namespace {

// Thrown out of the parser's callback: the parser stops at once, and what it built is freed.
struct tooDeep {};

// Independent of the locale. Bytes outside A to Z pass unchanged, so the letters of a UTF-8 name
// beyond ASCII match only byte for byte.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <class J>
const J* findMember(const J& obj, std::string_view key, bool exactFirst) {
  // A discarded document also ends here: the typed readers then return true and keep the defaults,
  // so bad text shows only through is_discarded().
  if (!obj.is_object()) return nullptr;
  // Only for sorted members. In document order an exact hit could jump ahead of an earlier case
  // variant.
  if (exactFirst)
    if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFold(it.key(), key)) return &*it;
  return nullptr;
}

// Absent and null both mean "keep the default".
template <class J>
const J* present(const J& obj, std::string_view key) {
  const J* v = member(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

template <class J>
bool readStringT(const J& obj, std::string_view key, std::string& out) {
  const J* v = present(obj, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->template get<std::string>();
  return true;
}

template <class J>
bool readBoolT(const J& obj, std::string_view key, bool& out) {
  const J* v = present(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->template get<bool>();
  return true;
}

template <class J>
bool readInt64T(const J& obj, std::string_view key, int64_t& out) {
  const J* v = present(obj, key);
  if (!v) return true;
  if (!v->is_number_integer()) return false;
  // 9223372036854775808 fits uint64_t but would turn negative in int64_t. Integers beyond uint64_t
  // are parsed as floating point and fail the check above.
  if (v->is_number_unsigned() && v->template get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  out = v->template get<int64_t>();
  return true;
}

template <class J>
bool readStringListT(const J& obj, std::string_view key, std::vector<std::string>& out) {
  const J* v = present(obj, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  // Filled aside, because ["p",1] fails only at its second element, when "p" is already taken.
  std::vector<std::string> list;
  list.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    list.push_back(e.template get<std::string>());
  }
  out = std::move(list);
  return true;
}
}  // namespace

nlohmann::json parseJson(std::string_view text, int maxDepth) {
  using json = nlohmann::json;
  // With maxDepth 3 the third nested container arrives with depth 2 and passes; the fourth arrives
  // with depth 3 and throws. Returning false would merely drop that container and parse on.
  json::parser_callback_t bound = [maxDepth](int depth, json::parse_event_t event, json&) {
    // depth counts the containers around the one that starts.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= maxDepth)
      throw tooDeep{};
    return true;
  };
  try {
    // The false turns off the library's exceptions, so a syntax error also comes back as a
    // discarded value.
    return json::parse(text, bound, false);
  } catch (const tooDeep&) {
    return json(json::value_t::discarded);
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  return findMember(obj, key, true);
}
const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, std::string_view key) {
  return findMember(obj, key, false);
}

bool readString(const nlohmann::json& o, std::string_view k, std::string& out) {
  return readStringT(o, k, out);
}
bool readBool(const nlohmann::json& o, std::string_view k, bool& out) {
  return readBoolT(o, k, out);
}
bool readInt64(const nlohmann::json& o, std::string_view k, int64_t& out) {
  return readInt64T(o, k, out);
}
bool readStringList(const nlohmann::json& o, std::string_view k, std::vector<std::string>& out) {
  return readStringListT(o, k, out);
}

bool readString(const nlohmann::ordered_json& o, std::string_view k, std::string& out) {
  return readStringT(o, k, out);
}
bool readBool(const nlohmann::ordered_json& o, std::string_view k, bool& out) {
  return readBoolT(o, k, out);
}
bool readInt64(const nlohmann::ordered_json& o, std::string_view k, int64_t& out) {
  return readInt64T(o, k, out);
}
bool readStringList(const nlohmann::ordered_json& o, std::string_view k, std::vector<std::string>& out) {
  return readStringListT(o, k, out);
}

}  // namespace ferrow
