/*
 * Covers the hello from name cleaning to parsing, with tables for names, cut texts and accepted
 * forms, and in-memory connections for the frames. The cut texts are parsed again, which ties the
 * writing side to the reading side.
 */
#include "direct/pairing/pairhello.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/memconn.h"
#include "base/utf8.h"

namespace ferrow {
namespace {

TEST(hello, hostNamesKeepLettersDigitsDotsUnderscoresAndDashes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"mac-mini.local", "mac-mini.local"},
      {"Anna's MacBook Pro", "Anna_s_MacBook_Pro"},
      {"工作站_2", "工作站_2"},
      {"Zoë-١٢", "Zoë-١٢"},  // Latin with diaeresis, Arabic-Indic digits
      {"a|b|c", "a_b_c"},    // the field separator never survives
      {"💻 box", "__box"},
      {"x\xff\xfey", "x__y"},  // bytes that are not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanHostName(c.in), c.out) << c.in;
}

TEST(hello, textFitsTheLengthByteByCuttingTheNameAtACharacter) {
  std::string tag = tailTag("nodeid123");
  ASSERT_EQ(tag.size(), 64u);
  EXPECT_EQ(tag, digest("QM4/ts/nodeid123"));
  EXPECT_EQ(tailTag(""), "");

  EXPECT_EQ(helloText(true, "box", tag), "1|box|" + tag);
  EXPECT_EQ(helloText(false, "box", ""), "0|box|");

  struct {
    std::string name, tag;
    std::size_t size;
  } cases[] = {
      {std::string(300, 'a'), tag, 255},
      {std::string(188, 'a'), tag, 255},  // exactly fits: kept whole
      // 188 bytes of room; the cut falls inside a two-byte character and moves before it.
      {[] {
         // The leading "a" puts the first byte of each "é" at an odd offset. Offset 188 is
         // therefore a second byte, the cut moves back to 187, and 187 + 67 gives 254.
         std::string s = "a";
         for (int i = 0; i < 150; ++i) s += "é";
         return s;
       }(),
       tag, 254},
      // 252 bytes of room; the cut falls inside a three-byte character.
      {[] {
         // With no tag only 3 bytes are fixed. Characters start at 2, 5, 8 and so on up to 251, so
         // a cut at 252 falls on a second byte and moves back to 251, again 254 in all.
         std::string s = "ab";
         for (int i = 0; i < 100; ++i) s += "工";
         return s;
       }(),
       "", 254},
  };
  for (const auto& c : cases) {
    std::string text = helloText(false, c.name, c.tag);
    EXPECT_EQ(text.size(), c.size);
    EXPECT_TRUE(validUtf8(text));
    auto h = parsePairingHello(text);
    ASSERT_TRUE(h);
    // The name that comes back must be a plain prefix of the original: cutting may shorten it but
    // not alter it.
    EXPECT_EQ(c.name.substr(0, h->name.size()), h->name);
    EXPECT_EQ(h->tag, c.tag);
  }
}

TEST(hello, framesRoundTripAndBadLengthsFail) {
  memoryConn out;
  writeHello(out, "0|box|");
  EXPECT_EQ(out.writes().size(), 1u);
  EXPECT_EQ(out.written(), std::string("\x06") + "0|box|");

  // The bytes after the frame belong to whatever follows the hello, so all four of "rest" must
  // still be unread.
  memoryConn in(out.written() + "rest", 1);
  EXPECT_EQ(readHello(in), "0|box|");
  EXPECT_EQ(in.unread(), 4u);

  EXPECT_THROW(writeHello(out, std::string(256, 'a')), abortError);
  EXPECT_THROW(writeHello(out, ""), abortError);
  memoryConn empty(std::string(1, '\0') + "0|a|");
  EXPECT_THROW(readHello(empty), abortError);
  // The length promises nine bytes but only four follow. The literal is in two pieces because a
  // hex escape would otherwise take in the "0" after it.
  memoryConn cut(
      "\x09"
      "0|a|");
  EXPECT_THROW(readHello(cut), abortError);

  std::string longest(255, 'a');
  // A length byte of 0xff has to be read as 255, not as a negative char.
  memoryConn full(std::string(1, '\xff') + longest);
  EXPECT_EQ(readHello(full), longest);
}

// The mode is compared as a whole, so "01" fails, and "3|ticket|1" fails on its mode although it
// has three fields. Empty names and tags are accepted.
TEST(hello, onlyThreeFieldsWithModeZeroOrOneArePairingHellos) {
  struct {
    std::string text;
    bool ok, userRequested;
    std::string name, tag;
  } cases[] = {
      {"0|box|", true, false, "box", ""},
      {"1|box|TAG", true, true, "box", "TAG"},
      {"1|a b|", true, true, "a_b", ""},
      {"0||", true, false, "", ""},
      {"3|ticket|1", false},
      {"2|AB|0", false},
      {"0|box", false},
      {"0|box|tag|more", false},
      {"01|box|", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto h = parsePairingHello(c.text);
    ASSERT_EQ(h.has_value(), c.ok) << c.text;
    if (!h) continue;
    EXPECT_EQ(h->userRequested, c.userRequested);
    EXPECT_EQ(h->name, c.name);
    EXPECT_EQ(h->tag, c.tag);
  }
}

}  // namespace
}  // namespace ferrow
