#include "wire/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/memconn.h"
#include "base/tcp.h"
#include "core/locale.h"

// The largest single allocation since the last reset: proves a rejected length allocated nothing.
// ThreadSanitizer's runtime owns operator new, so there the check is left to the other builds.
#if defined(__SANITIZE_THREAD__)
#define FERROW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FERROW_TSAN 1
#endif
#endif
namespace {
std::atomic<std::size_t> biggestAllocation{0};
#ifdef FERROW_TSAN
constexpr bool countsAllocations = false;
#else
constexpr bool countsAllocations = true;
#endif
}  // namespace
#ifndef FERROW_TSAN
void* operator new(std::size_t n) {
  std::size_t seen = biggestAllocation.load(std::memory_order_relaxed);
  while (n > seen && !biggestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// WORKAROUND: GCC cannot see that operator new above is the malloc it pairs with.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace ferrow {
namespace {

constexpr const char* invalidText = "Invalid or changed data";

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

template <class T>
std::string le(T v) {
  std::string s;
  appendLE(s, v);
  return s;
}

std::string digestOf(std::string_view data) {
  sha256Digest d = sha256(data);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Random bytes: a chunk hashed twice, skipped or out of place changes the digest.
std::string noise(std::size_t n, uint64_t seed) {
  std::string s(n, '\0');
  std::mt19937_64 rng(seed);
  for (char& ch : s) ch = static_cast<char>(rng());
  return s;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Large enough that a body is hashed on a second thread, in several chunks and a partial last one.
constexpr std::size_t severalChunks = (3 << 20) + 5;

// Threads of this process: proves that a helper thread has been joined, not left behind.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread may stay listed for a moment while the kernel finishes its exit.
bool threadsSettleAt(std::size_t n) {
  for (auto end = clock::now() + std::chrono::seconds(2); threadCount() != n;) {
    if (clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A clip body as the wire carries it: length, data, digest.
std::string body(std::string_view data) {
  return le<int64_t>(data.size()) + std::string(data) + digestOf(data);
}

class frameTest : public ::testing::Test {
 protected:
  void SetUp() override { setLanguage(2); }  // English, so the looked-up text shows
};

// Runs f, which must abort with the app's invalid-data text and its own error code (not an I/O
// error from running out of input).
void expectInvalid(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no abort";
  } catch (const abortError& e) {
    EXPECT_STREQ(e.what(), invalidText);
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::bad_message));
  }
}

TEST_F(frameTest, TextAbcWithIdSevenIsFiftyTwoBytes) {
  memoryConn out;
  clip x;
  x.kind = clipText;
  x.data = "abc";
  x.id = 7;
  writeClip(out, x);
  const std::string expected = unhex(
      "01 0700000000000000 0300000000000000 616263 "
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(out.written(), expected);
  // Header and length together, then data and digest in one write call each.
  EXPECT_EQ(out.writes(), (std::vector<std::string>{expected.substr(0, 17), "abc", expected.substr(20)}));

  memoryConn in(expected, 5);  // short reads on the way back
  ASSERT_EQ(frameKind{in.readU8()}, kindText);
  int64_t id = in.readI64();
  clip got = readClip(in, kindText, id);
  EXPECT_EQ(got.kind, clipText);
  EXPECT_EQ(got.id, 7);
  EXPECT_EQ(got.data, "abc");
  EXPECT_EQ(got.count, 0);
  EXPECT_EQ(in.unread(), 0u);
}

TEST_F(frameTest, FileClipGoesOutAsThirteenByteOffer) {
  clip x;
  x.kind = clipFiles;
  x.paths = {"/home/u/a.txt", "/home/u/b", "/home/u/c.png"};
  x.id = taggedId(42);
  ASSERT_EQ(x.id, 0x514D01130000002A);
  ASSERT_TRUE(hasOfferTag(x.id));
  ASSERT_FALSE(hasOfferTag(42));
  memoryConn out;
  writeClip(out, x);
  EXPECT_EQ(out.writes(), std::vector<std::string>{unhex("05 2a00000013014d51 03000000")});

  memoryConn in(out.written());
  ASSERT_EQ(frameKind{in.readU8()}, kindFileOffer);
  int64_t id = in.readI64();
  clip got = readClip(in, kindFileOffer, id);
  EXPECT_EQ(got.kind, clipOffer);
  EXPECT_EQ(got.id, x.id);
  EXPECT_EQ(got.count, 3);
  EXPECT_TRUE(got.data.empty());
  EXPECT_TRUE(got.paths.empty());
}

TEST_F(frameTest, HeaderCarriesIdUnlessKeepAlive) {
  struct row {
    frameKind kind;
    int64_t id;
    const char* hex;
  };
  for (const row& r : {row{kindKeepAlive, 99, "00"}, row{kindVerified, 7, "04 0700000000000000"},
                       row{kindWithdrawal, -2, "08 feffffffffffffff"}}) {
    memoryConn out;
    header(out, r.kind, r.id);
    EXPECT_EQ(out.writes(), std::vector<std::string>{unhex(r.hex)}) << int(r.kind);
  }
}

// One case per bound: at it and one past it. `announced` is the length (text, image) or count (file offer).
struct limitCase {
  const char* name;
  frameKind kind;
  int64_t announced;
  bool passes;
  friend void PrintTo(const limitCase& c, std::ostream* os) { *os << c.name; }
};

class limitTest : public frameTest, public ::testing::WithParamInterface<limitCase> {};

TEST_P(limitTest, CheckedBeforeAnythingIsRead) {
  const limitCase& c = GetParam();
  // Bytes of the next frame: a passing body stops short of them, a rejected one never gets there.
  const std::string next = unhex("04 0100000000000000");
  std::string input;
  if (c.kind == kindFileOffer) {
    input = le(static_cast<int32_t>(c.announced));
  } else if (c.passes) {
    input = body(std::string(c.announced, 'a'));
  } else {
    input = le(c.announced);  // no data behind the length: reading any would end the stream
  }
  memoryConn in(input + next);

  biggestAllocation = 0;
  if (c.passes) {
    clip got = readClip(in, c.kind, 3);
    EXPECT_EQ(frameOf(got.kind), c.kind);
    EXPECT_EQ(got.id, 3);
    if (c.kind == kindFileOffer) {
      EXPECT_EQ(got.count, c.announced);
    } else {
      EXPECT_EQ(got.data.size(), static_cast<std::size_t>(c.announced));
      EXPECT_EQ(got.count, 0);
    }
  } else {
    expectInvalid([&] { readClip(in, c.kind, 3); });
    if (countsAllocations) EXPECT_LT(biggestAllocation.load(), 4096u);
  }
  EXPECT_EQ(in.unread(), next.size());
}

INSTANTIATE_TEST_SUITE_P(bounds, limitTest,
                         ::testing::Values(limitCase{"TextEmpty", kindText, 0, false},
                                           limitCase{"TextOne", kindText, 1, true},
                                           limitCase{"TextNegative", kindText, -1, false},
                                           limitCase{"TextMostNegative", kindText, INT64_MIN, false},
                                           limitCase{"TextAtLimit", kindText, 16'777'216, true},
                                           limitCase{"TextPastLimit", kindText, 16'777'217, false},
                                           limitCase{"TextAtImageLimit", kindText, 100'663'296, false},
                                           limitCase{"ImageEmpty", kindImage, 0, false},
                                           limitCase{"ImageAtLimit", kindImage, 100'663'296, true},
                                           limitCase{"ImagePastLimit", kindImage, 100'663'297, false},
                                           limitCase{"ImageHuge", kindImage, INT64_MAX, false},
                                           limitCase{"OfferZero", kindFileOffer, 0, false},
                                           limitCase{"OfferNegative", kindFileOffer, -1, false},
                                           limitCase{"OfferMostNegative", kindFileOffer, INT32_MIN, false},
                                           limitCase{"OfferOne", kindFileOffer, 1, true},
                                           limitCase{"OfferAtLimit", kindFileOffer, 50'000, true},
                                           limitCase{"OfferPastLimit", kindFileOffer, 50'001, false}),
                         [](const auto& p) { return std::string(p.param.name); });

enum class tamper { none, digestLastByte, dataLastByte };

struct bodyCase {
  const char* name;
  frameKind kind;
  std::string data;
  tamper change;  // made to the body after its digest was taken
  bool passes;
  friend void PrintTo(const bodyCase& c, std::ostream* os) { *os << c.name; }
};

class bodyTest : public frameTest, public ::testing::WithParamInterface<bodyCase> {};

TEST_P(bodyTest, DigestAndText) {
  const bodyCase& c = GetParam();
  std::string input = body(c.data);
  if (c.change == tamper::digestLastByte) input.back() ^= 1;
  if (c.change == tamper::dataLastByte) input[input.size() - digestSize - 1] ^= 1;
  memoryConn in(input, 65'537);  // reads that straddle the chunks a large body is hashed in
  if (c.passes) {
    EXPECT_EQ(readClip(in, c.kind, 1).data, c.data);
  } else {
    expectInvalid([&] { readClip(in, c.kind, 1); });
  }
  EXPECT_EQ(in.unread(), 0u);  // the whole body is read before judging it
}

INSTANTIATE_TEST_SUITE_P(
    checks, bodyTest,
    ::testing::Values(
        bodyCase{"TextDigestLastByte", kindText, "abc", tamper::digestLastByte, false},
        bodyCase{"ImageDigestLastByte", kindImage, "\x89PNG", tamper::digestLastByte, false},
        bodyCase{"TextMultiByte", kindText, "青岚 é", tamper::none, true},
        bodyCase{"TextInvalidByte", kindText, "ab\xff", tamper::none, false},
        bodyCase{"TextTruncatedSequence", kindText, "\xe9\x9d", tamper::none, false},
        bodyCase{"TextOverlong", kindText, "\xc0\xaf", tamper::none, false},
        bodyCase{"TextSurrogate", kindText, "\xed\xa0\x80", tamper::none, false},
        bodyCase{"ImageNeedNotBeUtf8", kindImage, "ab\xff", tamper::none, true},
        bodyCase{"LargeImage", kindImage, noise(severalChunks, 1), tamper::none, true},
        bodyCase{"LargeImageDigestLastByte", kindImage, noise(severalChunks, 1), tamper::digestLastByte,
                 false},
        bodyCase{"LargeImageDataLastByte", kindImage, noise(severalChunks, 1), tamper::dataLastByte, false},
        bodyCase{"LargeTextMultiByte", kindText, repeat("青岚", severalChunks / 6 + 1), tamper::none, true},
        bodyCase{"LargeTextInvalidLastByte", kindText, repeat("ab", severalChunks / 2) + "\xff", tamper::none,
                 false}),
    [](const auto& p) { return std::string(p.param.name); });

// Over a real socket each read returns what happens to have arrived: the body must still land
// whole and in order.
TEST_F(frameTest, LargeImageOverSocket) {
  auto [a, b] = socketPair();
  a->setDeadline(clock::now() + std::chrono::seconds(30));
  b->setDeadline(clock::now() + std::chrono::seconds(30));
  clip x;
  x.kind = clipImage;
  x.id = 11;
  x.data.resize(8 << 20);
  std::mt19937_64 rng(5);
  for (char& ch : x.data) ch = static_cast<char>(rng());

  std::jthread writer([&, w = a] { writeClip(*w, x); });
  ASSERT_EQ(frameKind{b->readU8()}, kindImage);
  int64_t id = b->readI64();
  clip got = readClip(*b, kindImage, id);
  writer.join();
  EXPECT_EQ(got.id, 11);
  EXPECT_TRUE(got.data == x.data);
}

// A body that ends early, wherever that is: the read aborts with the connection's own error (not
// a digest mismatch), and the threads that hashed and paged the body behind the reads are gone.
TEST_F(frameTest, BodyCutShortAbortsWithItsOwnErrorAndJoinsHelpers) {
  const std::string data = noise(4 << 20, 2);
  const std::string whole = body(data);
  // ThreadSanitizer starts a thread of its own with the first thread of the process.
  std::jthread([] {}).join();
  for (std::size_t cut : {std::size_t{0}, std::size_t{3} << 19, std::size_t{2} << 20, data.size() - 1,
                          data.size(), data.size() + digestSize - 1}) {
    memoryConn in(whole.substr(0, sizeof(int64_t) + cut), 100'003);
    std::size_t before = threadCount();
    try {
      readClip(in, kindImage, 1);
      ADD_FAILURE() << cut << ": no abort";
    } catch (const abortError& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::connection_reset)) << cut << ": " << e.what();
    }
    EXPECT_EQ(in.unread(), 0u) << cut;
    EXPECT_TRUE(threadsSettleAt(before))
        << cut << ": " << threadCount() << " threads, " << before << " before";
  }
}

// One shared clip and several writers. The first, which starts the shared hashing, fails in its data
// write and aborts with its own error; the others, at once, still write the same three parts with the
// right digest.
TEST_F(frameTest, SharedClipWrittenByManyWriters) {
  clip x;
  x.kind = clipImage;
  x.id = 9;
  x.data = noise(severalChunks, 3);
  const std::string head = unhex("02 0900000000000000") + le<int64_t>(x.data.size());
  const std::vector<std::string> expected{head, x.data, digestOf(x.data)};
  auto shared = shareClip(x);

  memoryConn failing;
  failing.failWritesAfter(head.size());
  try {
    writeClip(failing, shared);
    ADD_FAILURE() << "no abort";
  } catch (const abortError& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::broken_pipe));
  }
  EXPECT_EQ(failing.writes(), std::vector<std::string>{head});

  std::vector<std::unique_ptr<memoryConn>> out;
  std::vector<std::jthread> writers;
  for (int i = 0; i < 3; ++i) {
    out.push_back(std::make_unique<memoryConn>());
    writers.emplace_back([&shared, &w = *out.back()] { writeClip(w, shared); });
  }
  for (auto& t : writers) t.join();
  for (const auto& w : out) EXPECT_TRUE(w->writes() == expected);
}

}  // namespace
}  // namespace ferrow
