/*
 * Checks the JSON helpers on small literal documents: the nesting limit, case-folded lookup, the
 * choice among case variants, and the typed readers. Reader tests put a known value into the
 * output variable first, so that an unwanted write shows. Both nlohmann::json and ordered_json are
 * covered, since they choose differently among variants.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

using nlohmann::json;

TEST(Json, NestingIsBounded) {
  // nested(2, '[', ']') gives "[[]]", so depth is exactly the number of containers around the
  // innermost point.
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  struct depthCase {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<depthCase> cases = {
      {"arrays at the limit", nested(jsonDepthMax, '[', ']'), true},
      {"arrays past the limit", nested(jsonDepthMax + 1, '[', ']'), false},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"settings-like", R"({"Devices":{"A":{"Mode":1}},"History":true})", true},
      {"not JSON", "{\"a\":", false},
      // A settings file of the largest size read, nothing but brackets.
      {"16 MiB of brackets", std::string(16 << 20, '['), false},
  };
  // The name is printed on failure instead of the text, which can be megabytes long.
  for (const auto& c : cases) EXPECT_EQ(!parseJson(c.text).is_discarded(), c.accepted) << c.name;

  // Builds {"k":{"k":{"k":1}}}, three objects deep; the number inside adds no level.
  std::string objects;
  for (int i = 0; i < 3; ++i) objects += "{\"k\":";
  objects += "1}}}";
  EXPECT_FALSE(parseJson(objects, 3).is_discarded());
  // One more object around the same text makes four levels, one over the limit of 3.
  EXPECT_TRUE(parseJson("{\"k\":" + objects + "}", 3).is_discarded());
  // A callback that dropped values would lose these; the default limit leaves mixed arrays and
  // objects whole.
  EXPECT_EQ(parseJson(R"({"a":[1,{"b":2}]})")["a"][1]["b"], 2);
}

TEST(Json, MemberIgnoresCase) {
  json j = json::parse(R"({"DeviceKey":"a","autoreceive":true,"NAME":1})");
  struct c {
    const char* key;
    const char* want;  // dump of the member, or nullptr for none
  };
  for (auto [key, want] : std::vector<c>{{"DeviceKey", "\"a\""},
                                         {"devicekey", "\"a\""},
                                         {"DEVICEKEY", "\"a\""},
                                         {"AutoReceive", "true"},
                                         {"Name", "1"},
                                         {"DeviceKe", nullptr},
                                         {"DeviceKeys", nullptr},
                                         {"", nullptr}}) {
    // The pointer leads into j, which has to outlive it.
    const json* m = member(j, key);
    if (want) {
      // ASSERT rather than EXPECT, because the next line dereferences m.
      ASSERT_NE(m, nullptr) << key;
      EXPECT_EQ(m->dump(), want) << key;
    } else {
      EXPECT_EQ(m, nullptr) << key;
    }
  }
  // An array, a null and a string have no members, even when the string's text equals the key.
  EXPECT_EQ(member(json::parse("[1,2]"), "x"), nullptr);
  EXPECT_EQ(member(json::parse("null"), "x"), nullptr);
  EXPECT_EQ(member(json::parse("\"DeviceKey\""), "DeviceKey"), nullptr);
}

TEST(Json, CaseVariantsPreferExactThenDocumentOrder) {
  const char* text = R"({"mode":2,"Mode":1,"MODE":3})";
  // The parsed temporary lives until the end of the statement, so the pointer may be dereferenced
  // here but not stored.
  EXPECT_EQ(*member(json::parse(text), "Mode"), 1);
  EXPECT_EQ(*member(json::parse(text), "mOdE"), 3);  // byte-wise first of the folded matches
  // Here "mode" wins although "Mode" matches exactly, because it comes first in the text.
  EXPECT_EQ(*member(nlohmann::ordered_json::parse(text), "Mode"), 2);
  EXPECT_EQ(*member(nlohmann::ordered_json::parse(text), "MODE"), 2);
}

TEST(Json, TypedReaders) {
  json j = json::parse(R"({"s":"x","b":false,"i":-5,"big":18446744073709551615,"f":1.5,
                          "l":["p","q"],"mixed":["p",1],"n":null,"es":""})");
  std::string s = "keep";
  EXPECT_TRUE(readString(j, "S", s));
  EXPECT_EQ(s, "x");
  // The calls that follow must leave this value alone, whether the member is absent, null or a
  // boolean.
  s = "keep";
  EXPECT_TRUE(readString(j, "absent", s));
  EXPECT_TRUE(readString(j, "n", s));
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(readString(j, "b", s));
  EXPECT_EQ(s, "keep");
  // An empty string is a value, unlike null, and so replaces "keep".
  EXPECT_TRUE(readString(j, "es", s));
  EXPECT_EQ(s, "");

  bool b = true;
  EXPECT_TRUE(readBool(j, "B", b));
  EXPECT_FALSE(b);
  // Reset to true, since neither 0-like numbers nor strings may be converted to a boolean.
  b = true;
  EXPECT_FALSE(readBool(j, "i", b));
  EXPECT_FALSE(readBool(j, "s", b));
  EXPECT_TRUE(b);

  int64_t i = 7;
  EXPECT_TRUE(readInt64(j, "I", i));
  EXPECT_EQ(i, -5);
  i = 7;
  // 18446744073709551615 is the largest uint64_t; a plain conversion would give -1.
  EXPECT_FALSE(readInt64(j, "big", i));
  EXPECT_FALSE(readInt64(j, "f", i));
  EXPECT_FALSE(readInt64(j, "s", i));
  EXPECT_FALSE(readInt64(j, "b", i));
  EXPECT_EQ(i, 7);

  std::vector<std::string> l = {"old"};
  // "p" is valid but 1 is not, and the old list must survive without a partial result.
  EXPECT_FALSE(readStringList(j, "mixed", l));
  EXPECT_FALSE(readStringList(j, "s", l));
  EXPECT_EQ(l, std::vector<std::string>{"old"});
  // The list is replaced, not appended to: "old" is gone.
  EXPECT_TRUE(readStringList(j, "L", l));
  EXPECT_EQ(l, (std::vector<std::string>{"p", "q"}));

  auto o = nlohmann::ordered_json::parse(R"({"Count":3})");
  i = 0;
  EXPECT_TRUE(readInt64(o, "count", i));
  EXPECT_EQ(i, 3);
}

}  // namespace
}  // namespace ferrow
