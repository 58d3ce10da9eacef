/*
 * Checks the file stream from both ends. Bytes come from writeFiles, or by hand from body, and
 * pass through an in-memory connection into receiveFiles; the resulting folder is then compared
 * with the source, or must be unchanged after a refusal. The streams fixture holds the folders,
 * the partial records and the notes, and its send and receive helpers add to the same list, so the
 * order of the checks on notes matters. The sender's file check, the hashing thread, the listing
 * reply and copyStream are also driven directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/abort_testing.h"
#include "base/crypto.h"
#include "base/memconn.h"
#include "core/locale.h"
#include "files/stream/listing.h"
#include "files/stream/pipeline.h"
#include "files/stream/receive.h"
#include "files/stream/send.h"
#include "files/stream/stream_testing.h"
#include "wire/filestream.h"
#include "wire/frame.h"

namespace ferrow {
namespace {

using namespace streamtest;
using namespace std::chrono_literals;

constexpr int64_t requestId = 0x514D011300000007;
// Measured on a real header instead of written as a number. countOf applies it to listing replies
// too, so it relies on both kinds having headers of one length.
const std::size_t headSize = headerBytes(kindFileStream, 1).size();

std::string digestOf(const std::string& bytes) {
  sha256Digest d = sha256(bytes);
  // The raw digest bytes, as the stream carries them, not hex. The length is passed because a
  // digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A stream body (after the header) written by hand.
struct body {
  std::string bytes;
  // Total and count are written as given and never compared with the entries added afterwards.
  // That is what lets a test announce 10 bytes and send 2.
  body(int64_t total, int32_t count) {
    appendLE(bytes, total);
    appendLE(bytes, count);
  }
  body& folder(const std::string& name) {
    appendEntryHead(bytes, name, folderSize);
    return *this;
  }
  body& file(const std::string& name, const std::string& data, std::string digest = {}) {
    appendEntryHead(bytes, name, static_cast<int64_t>(data.size()));
    // The digest follows the content directly. Leaving the argument empty gives the right digest;
    // passing another one makes an entry whose content arrives whole but does not match.
    bytes += data + (digest.empty() ? digestOf(data) : digest);
    return *this;
  }
  body& raw(const std::string& b) {
    bytes += b;
    return *this;
  }
};

class streams : public ::testing::Test {
 protected:
  tempFolder src, dest, config;
  partialRecords partials;
  std::vector<std::string> notes, recent;
  // Runs before each test body, so partials has been through recovery over the config folder
  // before a receive uses it.
  void SetUp() override { recoverStaging(partials, config.path()); }

  // What writeFiles sends for paths, header included.
  std::string sent(const std::vector<std::string>& paths) {
    memoryConn out;
    writeFiles(
        out, requestId, paths, [&](std::string_view s) { notes.emplace_back(s); }, nullptr);
    return out.written();
  }
  // Receives a body into dest; returns the abort's code, or {} on success.
  std::errc receive(const std::string& bytes, const std::string& into = {}) {
    memoryConn in(bytes, 7777);  // reads shorter than a chunk, as TLS gives them
    // The null member means no callback there. The last one overwrites recent, so it holds the
    // names from the latest call, while notes keep growing.
    receiveCalls calls{[&](std::string_view s) { notes.emplace_back(s); }, nullptr,
                       [&](const std::vector<std::string>& n) { recent = n; }};
    try {
      receiveFiles(in, into.empty() ? dest.path().string() : into, partials, calls);
    } catch (const abortError& e) {
      // Only the number of the code is kept, so the comparison with std::errc ignores its
      // category. Returning here also skips the unread check, since an aborted receive may stop in
      // the middle of the stream.
      return static_cast<std::errc>(e.code().value());
    }
    // On success the receiver must have consumed the body to its last byte; a leftover would mean
    // both sides disagree about where the stream ends.
    EXPECT_EQ(in.unread(), 0u);
    return {};
  }
  // Counts files and folders alike. A missing folder gives an empty tree and so counts as 0.
  std::size_t records() const { return tree(partials.folder).size(); }
};

TEST_F(streams, FilesAndFoldersArriveIntact) {
  // Three full chunks and a shorter fourth, so both the chunk boundaries and a partial last chunk
  // are covered.
  std::string big(3 * chunkSize + 12345, '\0');
  // The multiplication comes before the shift: i = 1 gives 7919 >> 3 = 989, stored as its low byte
  // 221, and i = 2 gives 1979, stored as 187.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 3);
  put(src.path() / "a.bin", big);
  put(src.path() / "empty.txt", "");
  put(src.path() / "Album" / "2024" / "x.jpg", "jpeg");
  // Empty folders, one nested and one at the top. No file path implies them, so they arrive only
  // if they are sent as entries of their own.
  fs::create_directories(src.path() / "Album" / "none");
  fs::create_directories(src.path() / "Lonely");
  std::string stream = sent({(src.path() / "a.bin").string(), (src.path() / "empty.txt").string(),
                             (src.path() / "Album").string(), (src.path() / "Lonely").string()});
  ASSERT_EQ(frameKind{static_cast<uint8_t>(stream[0])}, kindFileStream);
  // Must be checked before receive runs, which appends its own notes to the same list.
  EXPECT_EQ(notes.back(), tr("已发送，等待对端校验"));
  // The header is cut off because receiveFiles starts at the body.
  EXPECT_EQ(receive(stream.substr(headSize)), std::errc{});
  EXPECT_EQ(tree(dest.path()), tree(src.path()));
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(notes.back(), tr("粘贴完成"));
  // Names only the top-level items, in the order they were sent; what lies inside Album is not
  // listed.
  EXPECT_EQ(recent, (std::vector<std::string>{"a.bin", "empty.txt", "Album", "Lonely"}));
}

TEST_F(streams, NumberedNamesOnCollision) {
  for (const char* n : {"report.pdf", "report (1).pdf", ".profile", "archive.tar.gz"})
    put(dest.path() / n, "old");
  fs::create_directories(dest.path() / "Photos");
  put(src.path() / "report.pdf", "r");
  put(src.path() / ".profile", "p");
  put(src.path() / "archive.tar.gz", "a");
  put(src.path() / "Photos" / "1.jpg", "j");
  std::string stream = sent({(src.path() / "report.pdf").string(), (src.path() / "Photos").string(),
                             (src.path() / ".profile").string(), (src.path() / "archive.tar.gz").string()});
  ASSERT_EQ(receive(stream.substr(headSize)), std::errc{});
  auto got = tree(dest.path());
  // report.pdf and report (1).pdf are both taken, so the first free number is 2. The number goes
  // before the last extension, which turns archive.tar.gz into archive.tar (1).gz; .profile counts
  // as a name without an extension and gets it at the end.
  EXPECT_EQ(got["report (2).pdf"], "r");
  // The folder is numbered as a whole and not merged into the existing one; its content follows
  // under the new name.
  EXPECT_EQ(got["Photos (1)/1.jpg"], "j");
  EXPECT_EQ(got[".profile (1)"], "p");
  EXPECT_EQ(got["archive.tar (1).gz"], "a");
  EXPECT_EQ(got["report.pdf"], "old");
  EXPECT_EQ(recent,
            (std::vector<std::string>{"report (2).pdf", "Photos (1)", ".profile (1)", "archive.tar (1).gz"}));
}

TEST_F(streams, ViolationsLeaveNoTraceAndNoRecord) {
  const auto bad = std::errc::bad_message;
  // Longer than a chunk, so the wrong digest in its row comes after two good entries, one of them
  // large, which must then disappear again.
  std::string big(chunkSize + 5, 'b');
  std::string longName(2049, 'n');
  struct row {
    const char* what;
    std::string bytes;
    std::errc want;
  };
  // The raw rows spell an entry out: four bytes of name length, the name, eight bytes of size,
  // then content. In the cut stream that is 4 + 1 + 8 + 3 = 16 bytes, with 5 content bytes
  // announced and 3 sent; the lengths are explicit because the literals contain zeros. For the
  // size beyond what is left, the total is 3, a takes 2, and b asks for 2 where 1 remains.
  const std::vector<row> rows{
      {"negative total", body(-1, 1).folder("a").bytes, bad},
      {"no entries", body(0, 0).bytes, bad},
      {"too many entries", body(0, 50'001).folder("a").bytes, bad},
      {"empty name", body(0, 1).raw(std::string(4, '\0')).bytes, bad},
      {"name longer than 2,048 bytes", body(0, 1).folder(longName).bytes, bad},
      {"colon in a name", body(0, 1).folder("c:x").bytes, bad},
      {"slash in a name", body(0, 2).folder("a").folder("a/b").bytes, bad},
      {"empty part", body(0, 2).folder("a").folder("a\\\\b").bytes, bad},
      {"dot-dot part", body(1, 2).folder("a").file("a\\..\\..\\x", "1").bytes, bad},
      {"size beyond what is left", body(3, 2).file("a", "12").file("b", "34").bytes, bad},
      {"size below -1", body(0, 1).raw(std::string("\1\0\0\0a", 5) + std::string(8, '\xfe')).bytes, bad},
      {"fewer bytes than the total", body(10, 1).file("a", "12").bytes, bad},
      {"wrong digest of the last file",
       body(static_cast<int64_t>(big.size()) + 2, 3)
           .folder("d")
           .file("d\\one", big)
           .file("two", "22", digestOf("x"))
           .bytes,
       bad},
      {"stream cut short", body(5, 1).raw(std::string("\1\0\0\0a\5\0\0\0\0\0\0\0abc", 16)).bytes,
       std::errc::connection_reset},
      {"the same name twice", body(2, 2).file("a", "1").file("a", "2").bytes, std::errc::file_exists},
      {"the owner marker's name", body(1, 1).file(".qm-owner", "1").bytes, std::errc::file_exists},
      {"a file inside a file", body(2, 2).file("a", "1").file("a\\b", "2").bytes, std::errc::not_a_directory},
      {"no folder before its content", body(1, 1).file("x\\y", "1").bytes,
       std::errc::no_such_file_or_directory},
  };
  // Stands for the user's own files: cleaning up after a refused stream may remove only what that
  // stream made.
  put(dest.path() / "kept.txt", "mine");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(receive(r.bytes), r.want);
    EXPECT_EQ(tree(dest.path()), (std::map<std::string, std::string>{{"kept.txt", "mine"}}));
    EXPECT_EQ(records(), 0u);
  }
  // The body is valid here, so the refusal can only come from the destination not being an
  // absolute path.
  EXPECT_EQ(receive(body(0, 1).folder("a").bytes, "relative/dest"), bad);
}

TEST_F(streams, FileChangedAfterIndexingAbortsTheSender) {
  struct row {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::errc want;
  };
  // The indexed file has 7 bytes. Writing "changed!" makes it 8, while the two replacements keep 7
  // bytes and the same text, so size and content cannot give them away.
  const std::vector<row> rows{
      {"grew", [](const fs::path& p) { put(p, "changed!"); }, std::errc::bad_message},
      {"replaced by another of equal size",
       [](const fs::path& p) {
         // Written under another name and renamed over the original, which puts a different inode
         // behind the same path. Writing in place would have kept the inode.
         put(p.parent_path() / "other", "1234567");
         fs::rename(p.parent_path() / "other", p);
       },
       std::errc::bad_message},
      {"replaced by a link",
       [](const fs::path& p) {
         put(p.parent_path() / "target", "1234567");
         // create_symlink fails when the name exists, so the file has to go first.
         fs::remove(p);
         fs::create_symlink(p.parent_path() / "target", p);
       },
       std::errc::bad_message},
      {"removed", [](const fs::path& p) { fs::remove(p); }, std::errc::no_such_file_or_directory},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tempFolder t;
    put(t.path() / "top" / "first", std::string(200'000, 'f'));
    put(t.path() / "top" / "second", "1234567");
    auto idx = index({(t.path() / "top").string()});
    ASSERT_TRUE(idx);
    // The order is the point: the index is complete, and the change lands before writeIndexed
    // opens the file.
    r.change(t.path() / "top" / "second");
    memoryConn out;
    EXPECT_EQ(codeOf([&] { writeIndexed(out, requestId, *idx, nullptr); }), r.want);
  }
}

// Whoever can rename in a copied folder can swap a FIFO in for a file between its look-up and
// its open; the open must not wait for a writer. Two names trade places as fast as they can.
TEST(sourceHandle, AFifoSwappedInIsRefusedWithoutWaiting) {
  tempFolder t;
  const fs::path file = t.path() / "file", fifo = t.path() / "fifo";
  put(file, "1234567");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  // Taken before the swapping starts, so the device and inode are surely those of the regular
  // file.
  const sourceFile indexed{file.string(), 7, st.st_dev, st.st_ino, std::nullopt};
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the names in one atomic step, so both exist at every moment. An open can
  // therefore meet the wrong item but not a missing one, which is why bad_message is the one code
  // accepted below.
  std::jthread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
  });
  // Plain integers are enough: the task alone writes them, and they are read here only after it
  // has finished.
  int read = 0, refused = 0;
  // The async policy forces a thread of its own. A deferred task would not start by itself, and
  // wait_for would never report it ready.
  auto opens = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20'000; ++i) {
      try {
        sourceHandle h(indexed);
        std::string bytes(7, '\0');
        h.read(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, "1234567");
        ++read;
      } catch (const abortError& e) {
        EXPECT_EQ(e.code(), std::errc::bad_message);
        ++refused;
      }
    }
  });
  bool ended = opens.wait_for(60s) == std::future_status::ready;
  // The swapper ignores the jthread's stop token, so this flag must be set before join. After the
  // join the two names no longer move.
  stop = true;
  swapper.join();
  // After the swaps either name may hold the FIFO, so both are tried. O_NONBLOCK keeps this open
  // from waiting itself; on a FIFO without a reader it fails instead, hence the check of fd.
  if (!ended) {
    // An open waits on the FIFO: a writer lets it go, so the test can end and say so.
    for (const auto& p : {file, fifo})
      if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    opens.wait();
  }
  EXPECT_TRUE(ended) << "an open waited for a writer of the FIFO";
  // Without a refusal the swap never fell into an open, and the test would have shown nothing.
  EXPECT_GT(refused, 0);
  // Another kind of exception would end the task early and stay in the future, as get() is not
  // called; the sum would then fall short.
  EXPECT_EQ(read + refused, 20'000);
}

// Digests come in the order the files ended; a piece the hasher cannot read fails the hashing,
// and the caller waiting for the digest gets that failure instead of waiting for ever.
TEST(hashBeside, DigestsInOrderAndAFailureReachesTheCaller) {
  struct piece {
    std::string bytes;
    const char* data() const {
      // Throws when the bytes are asked for, not when the piece is made, so the failure arises
      // where the piece is read.
      if (bytes == "unreadable") throw abortError("read failed", std::make_error_code(std::errc::io_error));
      return bytes.data();
    }
    std::size_t size() const { return bytes.size(); }
  };
  hashBeside<piece> hash(4);
  for (const char* file : {"one", "two"}) {
    // Each file comes in two pieces, and its digest must be that of the joined text: "one" and "!"
    // give the digest of "one!".
    ASSERT_TRUE(hash.add({file}));
    ASSERT_TRUE(hash.add({"!"}));
    ASSERT_TRUE(hash.endFile());
  }
  for (const char* file : {"one!", "two!"}) {
    auto d = hash.digest();
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data()), d->size()), digestOf(file));
  }
  hash.add({"unreadable"});
  hash.endFile();
  try {
    hash.digest();
    ADD_FAILURE() << "no failure";
  } catch (const abortError& e) {
    EXPECT_EQ(e.code(), std::errc::io_error);
  }
}

TEST_F(streams, UnavailableFilesGetKindSevenAndANote) {
  // The two names differ only in case, and that alone makes the selection unavailable.
  put(src.path() / "x" / "Notes", "1");
  put(src.path() / "y" / "notes", "2");
  std::string f = sent({(src.path() / "x" / "Notes").string(), (src.path() / "y" / "notes").string()});
  // The reply is the bare header: no total, count or entry follows.
  EXPECT_EQ(f, headerBytes(kindFilesUnavailable, requestId));
  EXPECT_EQ(notes, (std::vector<std::string>{tr("文件不可用或包含不支持的项目")}));
  notes.clear();
  EXPECT_EQ(sent({(src.path() / "gone").string()}), headerBytes(kindFilesUnavailable, requestId));
  EXPECT_EQ(notes, (std::vector<std::string>{tr("原文件或目标文件夹不存在，请重新复制。")}));
  // A name the receiver would refuse as a violation is refused here, naming it.
  notes.clear();
  // The name contains a real line break. The note shows it as a backslash and n, with the path
  // starting at the copied folder.
  put(src.path() / "top" / "two\nlines", "3");
  EXPECT_EQ(sent({(src.path() / "top").string()}), headerBytes(kindFilesUnavailable, requestId));
  EXPECT_EQ(notes, (std::vector<std::string>{tr("文件名含换行符，无法发送：%s", "top/two\\nlines")}));
}

TEST_F(streams, ProgressCoversTheWholeStream) {
  put(src.path() / "a", std::string(chunkSize * 2, 'a'));
  put(src.path() / "b", std::string(10, 'b'));
  memoryConn out;
  std::vector<std::pair<int64_t, int64_t>> seen;
  writeFiles(
      out, requestId, {(src.path() / "a").string(), (src.path() / "b").string()}, [](std::string_view) {},
      [&](int64_t done, int64_t total) { seen.emplace_back(done, total); });
  const int64_t total = chunkSize * 2 + 10;
  // Progress runs on across files and counts content only: the headers, names and digests do not
  // appear in the total.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{
                      {chunkSize, total}, {chunkSize * 2, total}, {total, total}}));
  notes.clear();
  EXPECT_EQ(receive(out.written().substr(headSize)), std::errc{});
  // One chunk of two chunks and 10 bytes is just under half, and the percentage is cut, not
  // rounded, to 49.
  EXPECT_EQ(notes.front(), tr("接收 %d%%", 49));
  // The last note reports completion, so the 100 % note is the one before it.
  EXPECT_EQ(notes[notes.size() - 2], tr("接收 %d%%", 100));
}

int32_t countOf(const std::string& reply) {
  int32_t n = 0;
  // The count follows the header directly. memcpy avoids a misaligned read; the reply must hold at
  // least four bytes after the header.
  std::memcpy(&n, reply.data() + headSize, 4);
  return n;
}

TEST_F(streams, ListingNamesTheCurrentOfferOnly) {
  put(src.path() / "Docs" / "a.txt", "aaa");
  put(src.path() / std::string(2049, 'L'), "x");
  clip offer;
  offer.kind = clipFiles;
  offer.id = requestId;
  offer.paths = {(src.path() / "Docs").string()};
  memoryConn out;
  writeOfferListing(out, requestId, offer);
  // The expected reply is built by hand: the folder comes first with size -1, then its file with a
  // backslash path and its size of 3.
  std::string want = headerBytes(kindListingReply, requestId);
  appendLE(want, int32_t{2});
  appendEntryHead(want, "Docs", -1);
  appendEntryHead(want, "Docs\\a.txt", 3);
  EXPECT_EQ(out.written(), want);
  struct row {
    const char* what;
    int64_t id;
    std::vector<std::string> paths;
  };
  // A refused listing is still answered, with a count of 0, so the side that asked is not left
  // without a reply.
  for (const row& r :
       std::vector<row>{{"another id", requestId + 1, offer.paths},
                        {"a name too long", requestId, {(src.path() / std::string(2049, 'L')).string()}},
                        {"an index that fails", requestId, {"relative"}}}) {
    memoryConn o;
    clip x = offer;
    x.paths = r.paths;
    writeOfferListing(o, r.id, x);
    EXPECT_EQ(countOf(o.written()), 0) << r.what;
  }
  memoryConn none;
  writeOfferListing(none, requestId, clip{});
  EXPECT_EQ(countOf(none.written()), 0);
}

TEST(copyStream, CopiesExactlyAndHashes) {
  std::string data(chunkSize + 99, 'q');
  // Four bytes follow the announced size and must stay unread for whoever reads the connection
  // next. Reads of 1000 bytes do not line up with the chunks.
  memoryConn in(data + "tail", 1000), out;
  std::vector<int64_t> steps;
  sha256Digest d =
      copyStream(out, in, static_cast<int64_t>(data.size()), [&](int64_t n) { steps.push_back(n); });
  EXPECT_EQ(d, sha256(data));
  EXPECT_EQ(out.written(), data);
  EXPECT_EQ(in.unread(), 4u);
  // The steps are running totals, one per chunk, not the size of each piece.
  EXPECT_EQ(steps, (std::vector<int64_t>{chunkSize, static_cast<int64_t>(data.size())}));
  memoryConn shortIn("abc"), sink;
  // Three bytes where four were announced: the end of the input counts as a broken connection, not
  // as a short copy.
  EXPECT_EQ(codeOf([&] { copyStream(sink, shortIn, 4, nullptr); }), std::errc::connection_reset);
}

}  // namespace
}  // namespace ferrow
