/*
 * Checks the trust-store functions against exact results: the group line made from a code and
 * searched back to it, the lines the parser keeps, and the text the encoder writes. The tests
 * share two device keys and the group line of code 1234. Parser cases pass whole file contents, so
 * a row's own lines count only once the first line has matched.
 */
#include "direct/identity/trust.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/utf8.h"

namespace ferrow {
namespace {

// Digests serve as device keys because they have the form the parser wants; the 63-character,
// 65-character and lower-case rows below each break that form in one way.
const std::string K1 = digest("one");
const std::string K2 = digest("two");
const std::string group = groupLine("1234");

// Pins the exact digest input. With another prefix, files already written would fail the
// first-line check and parse as empty.
TEST(trust, scopeIsTheDigestOfTheCode) {
  EXPECT_EQ(group, digest("QM4/peers/1234"));
  EXPECT_NE(groupLine("1235"), group);
}

// "0000" and "9999" are the ends of the range, and "0420" must come back with its leading zero,
// not as "420".
TEST(trust, codeOfGroupLine) {
  for (const char* code : {"0000", "0420", "1234", "9999"}) EXPECT_EQ(codeOfGroupLine(groupLine(code)), code);
  EXPECT_EQ(codeOfGroupLine(digest("something else")), std::nullopt);
  EXPECT_EQ(codeOfGroupLine(""), std::nullopt);
}

TEST(trust, linesAreCheckedOneByOne) {
  struct row {
    const char* what;
    std::string body;  // lines after the group line
    savedMap saved;
    routeMap routes;
  };
  const std::vector<row> rows = {
      {"device line", K1 + " 192.168.1.20\n", {{K1, "192.168.1.20"}}, {}},
      {"dialled-in device", K1 + " -\n", {{K1, "-"}}, {}},
      {"no final line feed, tabs and CR", K1 + "\t 192.168.1.20\r", {{K1, "192.168.1.20"}}, {}},
      {"lower-case key", asciiLower(K1) + " 192.168.1.20\n", {}, {}},
      {"63 characters", K1.substr(1) + " 192.168.1.20\n", {}, {}},
      {"65 characters", K1 + "A 192.168.1.20\n", {}, {}},
      {"loopback", K1 + " 127.0.0.1\n", {}, {}},
      {"first octet 0", K1 + " 0.1.2.3\n", {}, {}},
      {"leading zero", K1 + " 192.168.01.2\n", {}, {}},
      {"multicast", K1 + " 224.0.0.0\n", {}, {}},
      {"broadcast", K1 + " 255.255.255.255\n", {}, {}},
      {"highest unicast", K1 + " 223.255.255.255\n", {{K1, "223.255.255.255"}}, {}},
      {"IPv6", K1 + " fe80::1\n", {}, {}},
      {"three fields", K1 + " 192.168.1.20 10.0.0.1\n", {}, {}},
      {"key alone", K1 + "\n", {}, {}},
      {"later line wins", K1 + " 10.0.0.1\n" + K1 + " -\n", {{K1, "-"}}, {}},
      {"bad lines around a good one", "junk\n\n" + K1 + " 10.0.0.1\n\x01\xff\n", {{K1, "10.0.0.1"}}, {}},
      {"alt with six addresses",
       K1 + " 10.0.0.9\nalt " + K1 + " 10.0.0.1 10.0.0.1 127.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5\n",
       {{K1, "10.0.0.9"}},
       {{K1, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}}}},
      {"alt lines add up to four",
       K1 + " -\nalt " + K1 + " 10.0.0.1 10.0.0.2\nalt " + K1 + " 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5\n",
       {{K1, "-"}},
       {{K1, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}}}},
      {"alt before its device line",
       "alt " + K1 + " 10.0.0.1\n" + K1 + " 10.0.0.9\n",
       {{K1, "10.0.0.9"}},
       {}},
      {"alt equal to the device address",
       K1 + " 10.0.0.9\nalt " + K1 + " 10.0.0.9 10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4\n",
       {{K1, "10.0.0.9"}},
       {{K1, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}}}},
      {"alt that a later device line took",
       K1 + " 10.0.0.9\nalt " + K1 + " 10.0.0.1 10.0.0.2\n" + K1 + " 10.0.0.1\n",
       {{K1, "10.0.0.1"}},
       {{K1, {"10.0.0.2"}}}},
      {"only alt is the device address", K1 + " 10.0.0.9\nalt " + K1 + " 10.0.0.9\n", {{K1, "10.0.0.9"}}, {}},
      {"alt of another key", K1 + " 10.0.0.9\nalt " + K2 + " 10.0.0.1\n", {{K1, "10.0.0.9"}}, {}},
      {"alt without addresses", K1 + " 10.0.0.9\nalt " + K1 + "\n", {{K1, "10.0.0.9"}}, {}},
      {"alt with only invalid addresses",
       K1 + " 10.0.0.9\nalt " + K1 + " ::1 0.0.0.0\n",
       {{K1, "10.0.0.9"}},
       {}},
  };
  // Both maps are compared whole, so a row also fails when the parser keeps something extra.
  for (const auto& r : rows) {
    auto t = parseTrust(group + "\n" + r.body, group);
    EXPECT_EQ(t.saved, r.saved) << r.what;
    EXPECT_EQ(t.routes, r.routes) << r.what;
  }
}

TEST(trust, wrongFirstLineDiscardsEverything) {
  std::string body = K1 + " 10.0.0.1\n";
  // The match is exact: a trailing space, a blank line before it or lower-case letters are enough
  // to lose the pairings.
  for (const std::string& content : {groupLine("5678") + "\n" + body, body, group + " \n" + body, "\n" + body,
                                     asciiLower(group) + "\n" + body, std::string()}) {
    auto t = parseTrust(content, group);
    EXPECT_TRUE(t.saved.empty()) << content;
  }
  // A group line without a line feed or any device lines is a valid, empty store.
  EXPECT_TRUE(parseTrust(group, group).saved.empty());
}

TEST(trust, encodeWritesDeviceLinesThenAlternates) {
  savedMap saved{{K2, "-"}, {K1, "192.168.1.20"}};
  routeMap routes{{K1, {"10.147.17.4", "192.168.1.21"}}, {K2, {}}};
  std::string text = encodeTrust(group, saved, routes);
  std::string a = K1 + " 192.168.1.20\n", b = K2 + " -\n";
  // The map writes its keys in sorted order, and which digest sorts first is not evident, so the
  // expected text is built from the comparison.
  std::string devices = K1 < K2 ? a + b : b + a;
  EXPECT_EQ(text, group + "\n" + devices + "alt " + K1 + " 10.147.17.4 192.168.1.21\n");
  auto back = parseTrust(text, group);
  EXPECT_EQ(back.saved, saved);
  // K2's empty list produced no "alt" line, so it is absent after reading back and the result
  // differs from routes.
  EXPECT_EQ(back.routes, (routeMap{{K1, {"10.147.17.4", "192.168.1.21"}}}));
}

}  // namespace
}  // namespace ferrow
