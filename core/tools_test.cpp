/*
 * Checks the embedded network-tool table and the decoder behind it: which rows the program
 * carries, which fault a malformed table is refused with, and which adapter names lead to which
 * tool. The first and last tests read the compiled table, so they change along with it; the middle
 * one feeds small tables of its own to decodeTools.
 */
#include "core/tools.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// The keys are compared as an ordered list, because toolMatching lets the earlier row win.
TEST(tools, tableRows) {
  std::vector<std::string> keys;
  for (const auto& t : networkTools()) {
    keys.push_back(t.Key);
    // rfind with position 0 looks at the start only, which makes it a prefix test.
    EXPECT_EQ(t.URL.rfind("https://", 0), 0u) << t.Key;
    EXPECT_EQ(t.matches.size(), t.Hints.size()) << t.Key;
    EXPECT_EQ(t.Windows, t.Key == "radmin") << t.Key;
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"zerotier", "easytier", "netbird", "oray", "wireguard", "openvpn",
                                      "hamachi", "radmin", "softether", "nebula", "tinc", "n2n", "tsip"}));
  // ASSERT rather than EXPECT, since the next line dereferences the result.
  ASSERT_NE(toolByKey("oray"), nullptr);
  EXPECT_EQ(toolByKey("oray")->Name, "贝锐蒲公英 · Oray");
  EXPECT_EQ(toolByKey("tunnel"), nullptr);
  EXPECT_EQ(toolByKey(""), nullptr);
}

TEST(tools, brokenTablesAreRefusedWithTheirFault) {
  EXPECT_TRUE(loadNetworkTools());
  // The smallest row that decodes. It has no "windows" member, which shows that member to be
  // optional; the faulty rows differ from it in one point each, so the message can only come from
  // that point.
  const std::string row = R"({"key":"k","name":"K","url":"https://k.example/","hints":["k"]})";
  struct tableCase {
    std::string text;
    const char* fault;  // nullptr: decodes
  };
  // The hundred nested brackets are balanced, yet they must be refused as a whole and not as a row
  // of the wrong type.
  const std::vector<tableCase> cases = {
      {"[" + row + "]", nullptr},
      {"[]", nullptr},
      {"{}", "not a JSON array"},
      {"[" + row, "not a JSON array"},
      {std::string(100, '[') + std::string(100, ']'), "not a JSON array"},
      {"[1]", "a row is not an object"},
      {R"([{"key":"k","name":"","url":"https://k.example/","hints":["k"]}])", "a row lacks a text member"},
      {R"([{"key":"k","name":"K","url":"http://k.example/","hints":["k"]}])",
       "a download page is not an https address"},
      {R"([{"key":"k","name":"K","url":"https://k.example/","hints":[]}])", "a row has no hints"},
      {R"([{"key":"k","name":"K","url":"https://k.example/","hints":["K"]}])", "a hint is not lower-case"},
      {R"([{"key":"k","name":"K","url":"https://k.example/","hints":["k"],"windows":1}])",
       "windows is not a boolean"},
      {"[" + row + "," + row + "]", "a key appears twice"},
  };
  for (const auto& c : cases) {
    auto t = decodeTools(c.text);
    if (!c.fault) {
      EXPECT_TRUE(t) << c.text;
      continue;
    }
    // Stops the test if the table decodes after all, because err() is read next.
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.err().text, std::string("network-tool table: ") + c.fault) << c.text;
  }
}

// Covers both borders of a hint: a letter on either side prevents a match, while a digit after it,
// as in "wt0", does not. The empty text must match nothing.
TEST(tools, hintsMatchWholeWords) {
  struct row {
    const char* adapter;  // already lower-cased
    const char* key;      // nullptr: no tool matches
  };
  const row rows[] = {
      {"zerotier one [8056c2e21c]", "zerotier"},
      {"zero tier", "zerotier"},
      {"zerotierx", nullptr},
      {"xzerotier", nullptr},
      {"zerotier2", "zerotier"},
      {"my-easytier", "easytier"},
      {"wt0", "netbird"},
      {"wtx", nullptr},
      {"蒲公英虚拟网卡", "oray"},
      {"oray virtual ethernet adapter", "oray"},
      {"orayvirtual", nullptr},
      {"wg0", nullptr},
      {"wireguard tunnel", "wireguard"},
      {"radmin vpn", "radmin"},
      {"radmin.vpn", nullptr},  // the space of the hint is literal
      {"ham0", "hamachi"},
      {"nebula1", "nebula"},
      {"n2n0", "n2n"},
      {"tailscale0", "tsip"},
      {"eth0", nullptr},
      {"", nullptr},
  };
  for (const auto& r : rows) {
    const networkTool* t = toolMatching(r.adapter);
    // Both sides turn a null pointer into "none", so a row without a tool is compared like the
    // others and a failure prints readable names.
    EXPECT_EQ(t ? t->Key : "none", r.key ? r.key : "none") << r.adapter;
  }
}

}  // namespace
}  // namespace ferrow
