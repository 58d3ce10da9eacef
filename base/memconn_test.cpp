/*
 * Drives memoryConn through its own calls and the integer readers of conn, checking short reads,
 * recorded writes and the error codes for end of stream, a full pipe and a closed connection.
 */
#include "base/memconn.h"

#include <gtest/gtest.h>

#include "base/abort_testing.h"

namespace ferrow {
namespace {

TEST(MemoryConn, ReadsInputThenEndOfStream) {
  std::string in;
  in += '\x07';
  // Low byte first: -2 becomes FE FF FF FF.
  for (int v : {-2, 0x01020304}) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) in += static_cast<char>(u >> (8 * i));
  }
  // The bytes are FF, six zeros and 7F, so a swapped order would change the value.
  for (int i = 0; i < 8; ++i) in += static_cast<char>(i == 0 ? 0xFF : 0x7F * (i == 7));
  // With three bytes per read, the wider integers need several reads.
  memoryConn m(in, 3);
  EXPECT_EQ(m.readU8(), 7);
  EXPECT_EQ(m.readI32(), -2);
  EXPECT_EQ(m.readU32(), 0x01020304u);
  EXPECT_EQ(m.readI64(), static_cast<int64_t>(0x7F000000000000FFull));
  EXPECT_EQ(m.unread(), 0u);
  char c;
  EXPECT_EQ(codeOf([&] { m.readSome(&c, 1); }), std::errc::connection_reset);
}

TEST(MemoryConn, ShortReadsAndRecordedWrites) {
  memoryConn m("hello world", 4);
  char buf[16];
  EXPECT_EQ(m.readSome(buf, sizeof buf), 4u);
  m.readFull(buf, 7);
  EXPECT_EQ(std::string(buf, 7), "o world");

  m.writeAll("ab", 2);
  m.writeAll("", 0);
  m.writeAll("cde", 3);
  EXPECT_EQ(m.writes(), (std::vector<std::string>{"ab", "", "cde"}));
  EXPECT_EQ(m.written(), "abcde");

  m.failWritesAfter(2);
  // Three bytes exceed the room of two, and none of them is recorded.
  EXPECT_EQ(codeOf([&] { m.writeAll("xyz", 3); }), std::errc::broken_pipe);
  EXPECT_EQ(m.written(), "abcde");
  m.close();
  EXPECT_EQ(codeOf([&] { m.readSome(buf, 1); }), std::errc::operation_canceled);
  EXPECT_EQ(codeOf([&] { m.writeAll("", 0); }), std::errc::operation_canceled);
}

}  // namespace
}  // namespace ferrow
