// Two complete instances over loopback TLS, with the file layer's hooks installed: files offered
// on one are pasted into a folder on the other, as often as asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/tls_testing.h"
#include "core/locale.h"
#include "files/stream/hooks.h"
#include "files/stream/stream_testing.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;
using namespace streamtest;

// Each side knows the other by one of these nodes: a registers its session under beta's ID and b
// under alpha's, the IDs the lookups below use.
const node alpha = tailNode("node-a", "alpha.tail4e2.ts.net", "100.64.0.1");
const node beta = tailNode("node-b", "beta.tail4e2.ts.net", "100.64.0.2");

// Its staging records come first: its sessions' file hooks write through them.
struct stagingRecords {
  tempFolder config;
  partialRecords partials;
  stagingRecords() { recoverStaging(partials, config.path()); }
};

struct computer : stagingRecords, instance {
  computer() : instance([this](statusBoard& s) { return hubParts{code, {}, streamHooks(partials, s)}; }) {}
};

class pasting : public ::testing::Test {
 protected:
  void SetUp() override {
    testIdentity ia, ib;
    tlsPair t = handshakeBoth(ia, ib);
    a.sessions.accept(t.client, alpha, beta);
    b.sessions.accept(t.server, beta, alpha);
    ASSERT_TRUE(eventually([&] {
      auto pa = registered(a.sessions, beta.ID), pb = registered(b.sessions, alpha.ID);
      return pa && pa->ready && pb && pb->ready;
    }));
  }
  // Offers paths from a; returns the offer as b received it.
  clip offer(const std::vector<std::string>& paths) {
    clip files;
    files.kind = clipFiles;
    files.paths = paths;
    files.count = static_cast<int32_t>(paths.size());
    a.sessions.broadcastTo(files);
    auto e = b.sessions.events.takeUntil(clock::now() + 30s);
    if (!e) ADD_FAILURE() << "no offer";
    return e ? e->x : clip{};
  }
  bool pasteInto(const clip& x, const fs::path& folder) {
    peerPtr p = registered(b.sessions, alpha.ID);
    if (!p->pull(folder.string(), x)) return false;
    return eventually([&] { return p->requested() == 0; });
  }
  computer a, b;
  tempFolder src, dest;
};

TEST_F(pasting, ThreeFilesAndAFolderTwice) {
  std::string big(5'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
  put(src.path() / "one.txt", "1");
  put(src.path() / "two.bin", big);
  put(src.path() / "three", "");
  put(src.path() / "Folder" / "inner" / "deep.txt", "deep");
  clip x = offer({(src.path() / "one.txt").string(), (src.path() / "two.bin").string(),
                  (src.path() / "three").string(), (src.path() / "Folder").string()});
  ASSERT_EQ(x.kind, clipOffer);
  ASSERT_EQ(x.count, 4);
  ASSERT_TRUE(pasteInto(x, dest.path()));
  EXPECT_EQ(tree(dest.path()), tree(src.path()));
  // b can finish its paste before its confirmation has travelled back, so a's status is polled
  // instead of read once.
  EXPECT_TRUE(eventually([&] { return a.status.fileStatus() == tr("%s 已通过文件校验", label(beta)); }));
  EXPECT_EQ(b.status.recentLabel(), tr("最近文件   ·   %s", "one.txt、two.bin" + tr(" 等 %d 项", 4)));

  // The same offer again: everything lands beside the first copies.
  ASSERT_TRUE(pasteInto(x, dest.path()));
  auto got = tree(dest.path());
  // A file takes the number before its extension, a folder on its top name alone, so what lies
  // inside keeps its names.
  EXPECT_EQ(got["two (1).bin"], big);
  EXPECT_EQ(got["Folder (1)/inner/deep.txt"], "deep");
  EXPECT_EQ(got["three (1)"], "");
  EXPECT_TRUE(tree(b.partials.folder).empty());
  EXPECT_TRUE(registered(b.sessions, alpha.ID)->ready);
}

TEST_F(pasting, UnavailableFilesAreAnsweredAndTheSessionGoesOn) {
  put(src.path() / "x" / "Notes", "1");
  put(src.path() / "y" / "notes", "2");
  // The two names differ only in case, which a refuses when it indexes the paths again for the
  // paste.
  clip x = offer({(src.path() / "x" / "Notes").string(), (src.path() / "y" / "notes").string()});
  ASSERT_TRUE(pasteInto(x, dest.path()));
  EXPECT_TRUE(eventually(
      [&] { return b.status.fileStatus() == tr("来源未能读取文件，请在来源设备检查文件权限并重新复制"); }));
  EXPECT_TRUE(tree(dest.path()).empty());
  EXPECT_TRUE(registered(b.sessions, alpha.ID)->ready);
  EXPECT_TRUE(registered(a.sessions, beta.ID)->ready);
}

TEST_F(pasting, AFifoSwappedInIsRefusedAtOnceAndTheNextPasteArrives) {
  put(src.path() / "top" / "file", "content");
  clip x = offer({(src.path() / "top").string()});
  fs::rename(src.path() / "top" / "file", src.path() / "kept");
  ASSERT_EQ(::mkfifo((src.path() / "top" / "file").c_str(), 0600), 0);
  ASSERT_TRUE(pasteInto(x, dest.path()));
  EXPECT_TRUE(eventually(
      [&] { return b.status.fileStatus() == tr("来源未能读取文件，请在来源设备检查文件权限并重新复制"); }));
  // The sender notes the refusal after its answer left, so the receiver may hear of it first.
  EXPECT_TRUE(eventually([&] { return a.status.fileStatus() == tr("文件不可用或包含不支持的项目"); }))
      << a.status.fileStatus();
  fs::remove(src.path() / "top" / "file");
  fs::rename(src.path() / "kept", src.path() / "top" / "file");
  // The session goes on: copied again, the folder arrives.
  ASSERT_TRUE(pasteInto(offer({(src.path() / "top").string()}), dest.path()));
  EXPECT_EQ(tree(dest.path()), tree(src.path()));
}

}  // namespace
}  // namespace ferrow
