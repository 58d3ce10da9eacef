// A session of one instance against a raw peer that writes and reads the other end byte by byte.
#include "session/peer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "core/fileissue.h"
#include "session/session_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;

const node rawNode = tailNode("raw-id", "raw.tail0.ts.net");
// The first two strings are texts of the abort a session ends with. The other two are status
// lines: `disconnected` follows the end of a session that had been ready, `checkCodes` the end of
// one that never got that far.
const char* const invalid = "数据无效或文件已改变";
const char* const unsupported = "不支持的协议";
const char* const disconnected = "连接中断，等待重连";
const char* const checkCodes = "请确认两端版本及配对码相同";

// A verified frame is a bare header: one byte of kind and eight of id, with nothing after it. The
// id is the one the sender gave the clip.
std::string verifiedFrame(int64_t id) {
  return headerBytes(kindVerified, id);
}

// A clip frame ends with the SHA-256 of its data, so flipping one bit of the last byte leaves
// header, length and data intact and only the digest comparison can fail.
std::string withDigestLastByteFlipped(std::string f) {
  f.back() = static_cast<char>(f.back() ^ 1);
  return f;
}

// Announces a length and sends nothing after it. The connection stays open, so the session can
// reach the expected ending promptly only by judging the length itself, before it waits for data.
std::string lengthOnly(frameKind kind, int64_t length) {
  std::string f = headerBytes(kind, 7);
  appendLE(f, length);
  return f;
}

// Gives an empty optional when no event comes within 30 s, so callers assert on the result before
// they dereference it.
std::optional<event> nextEvent(instance& in) {
  return in.sessions.events.takeUntil(clock::now() + 30s);
}

// Ends with the abort and the status line expected after the session was ready.
void expectEnds(instance& in, const peerPtr& p, const std::string& text,
                const std::string& status = disconnected) {
  // The wait comes first because the failure and the clean-up, which takes the session out of the
  // registry, are settled only when the session has ended. An ASSERT here leaves this helper, not
  // the calling test.
  ASSERT_TRUE(p->waitEnded(30s));
  ASSERT_TRUE(p->failure());
  EXPECT_EQ(p->failure()->text, text);
  EXPECT_EQ(in.status.statusLine(), status);
  // The registry has let go of the session, while `p` still keeps the object alive for the checks
  // above.
  EXPECT_EQ(registered(in.sessions, rawNode.ID), nullptr);
}

// One frame, or run of frames, written to a ready session, and the one outcome expected of it: an
// event of a given kind, or the end of the session.
struct frameCase {
  const char* name;
  // A function rather than a string, so that the payloads of maximum size are built when their
  // case runs and not while the table is set up.
  std::function<std::string()> bytes;
  clipKind eventKind;  // clipNone: the session must end with `ends` instead
  // Null in the cases that expect an event, where it is not read.
  const char* ends;
};

class frameTest : public ::testing::TestWithParam<frameCase> {};

TEST_P(frameTest, EventOrEnd) {
  const frameCase& t = GetParam();
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  // Fetched before the bytes go out: a refused frame ends the session, and the registry then no
  // longer has it.
  peerPtr p = registered(in.sessions, rawNode.ID);
  ASSERT_TRUE(p);
  raw.send(t.bytes());
  if (t.eventKind == clipNone) return expectEnds(in, p, t.ends);
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.kind, t.eventKind);
  EXPECT_EQ(e->src, p);
  // Nothing else changes the clipboard here, so the version given on receipt is still the newest.
  // A later copy would raise the counter past it.
  EXPECT_EQ(e->version, in.sessions.version.load());
}

// Exactly `textMax` bytes. Together with the case that announces `textMax + 1` it pins the limit
// as inclusive.
const std::string bigText(textMax, 'a');

// The limits come in pairs, the last accepted value and the first refused one. A bad length,
// count, id or digest ends with `invalid`, while a kind the session doesn't take from the other
// side ends with `unsupported`. The bytes C3 28 are broken UTF-8, since C3 needs a continuation
// byte from 80 to BF after it; the same bytes pass as an image because only text is checked for
// encoding.
INSTANTIATE_TEST_SUITE_P(
    Limits, frameTest,
    ::testing::Values(
        frameCase{"TextAtLimit", [] { return clipFrame(kindText, 7, bigText); }, clipText, nullptr},
        frameCase{"TextOnePast", [] { return lengthOnly(kindText, textMax + 1); }, clipNone, invalid},
        frameCase{"TextEmpty", [] { return lengthOnly(kindText, 0); }, clipNone, invalid},
        frameCase{"TextNegative", [] { return lengthOnly(kindText, -1); }, clipNone, invalid},
        frameCase{"ImageAtLimit", [] { return clipFrame(kindImage, 7, std::string(imageMax, '\x89')); },
                  clipImage, nullptr},
        frameCase{"ImageOnePast", [] { return lengthOnly(kindImage, imageMax + 1); }, clipNone, invalid},
        frameCase{"OfferOne", [] { return offerFrame(taggedId(3), 1); }, clipOffer, nullptr},
        frameCase{"OfferMax", [] { return offerFrame(taggedId(3), offerCountMax); }, clipOffer, nullptr},
        frameCase{"OfferZero", [] { return offerFrame(taggedId(3), 0); }, clipNone, invalid},
        frameCase{"OfferNegative", [] { return offerFrame(taggedId(3), -1); }, clipNone, invalid},
        frameCase{"OfferOnePast", [] { return offerFrame(taggedId(3), offerCountMax + 1); }, clipNone,
                  invalid},
        frameCase{"DigestLastByte", [] { return withDigestLastByteFlipped(clipFrame(kindText, 7, "abc")); },
                  clipNone, invalid},
        frameCase{"InvalidUtf8", [] { return clipFrame(kindText, 7, "ab\xc3\x28"); }, clipNone, invalid},
        frameCase{"ImageNeedsNoUtf8", [] { return clipFrame(kindImage, 7, "ab\xc3\x28"); }, clipImage,
                  nullptr},
        frameCase{"IdZero", [] { return clipFrame(kindText, 0, "abc"); }, clipNone, invalid},
        frameCase{"IdNegative", [] { return clipFrame(kindText, -2, "abc"); }, clipNone, invalid},
        frameCase{"ServeRequestKind", [] { return headerBytes(kindServeRequest, 1); }, clipNone, unsupported},
        frameCase{"ListingReplyKind", [] { return headerBytes(kindListingReply, 1); }, clipNone, unsupported},
        frameCase{"Kind24", [] { return headerBytes(frameKind{24}, 1); }, clipNone, unsupported},
        frameCase{"Kind255", [] { return headerBytes(frameKind{255}, 1); }, clipNone, unsupported},
        frameCase{"LanePasteWithoutLanes",
                  [] { return headerBytes(kindLanePaste, 1) + std::string(32, 'k'); }, clipNone, invalid},
        frameCase{"ListingWithoutTag", [] { return headerBytes(kindListingRequest, 5); }, clipNone, invalid},
        frameCase{"StreamNobodyAskedFor", [] { return headerBytes(kindFileStream, taggedId(1)); }, clipNone,
                  invalid},
        frameCase{"LaneStreamNobodyAskedFor", [] { return headerBytes(kindLaneStream, taggedId(1)); },
                  clipNone, invalid},
        frameCase{"ParcelPayloadOnePast",
                  [] {
                    // Announces one byte more than a parcel frame may carry and sends no payload,
                    // so the length alone has to end the session. A payload of exactly the limit
                    // is accepted in the request cases below.
                    std::string f = headerBytes(kindParcelData, 1);
                    appendLE(f, parcelPayloadMax + 1);
                    return f;
                  },
                  clipNone, invalid},
        frameCase{"ParcelAcceptWithPayload", [] { return parcelFrame(kindParcelAccept, 1, "x"); }, clipNone,
                  invalid},
        frameCase{"ParcelOfferTooShort",
                  [] { return parcelFrame(kindParcelOffer, 1, std::string(12, '\0')); }, clipNone, invalid},
        frameCase{"ParcelOfferOnePast",
                  [] {
                    // The count and the characters of this offer are acceptable; only the name is
                    // one byte too long.
                    return parcelFrame(kindParcelOffer, 1,
                                       parcelOffer(1, 1, std::string(parcelNameMax + 1, 'n')));
                  },
                  clipNone, invalid},
        frameCase{"ParcelOfferNameWithSlash",
                  [] { return parcelFrame(kindParcelOffer, 1, parcelOffer(1, 1, "a/b")); }, clipNone,
                  invalid},
        frameCase{"ParcelOfferCountZero",
                  [] { return parcelFrame(kindParcelOffer, 1, parcelOffer(1, 0, "a")); }, clipNone, invalid},
        frameCase{"ParcelOfferIdNotAboveLast",
                  [] {
                    // Both offers are well formed on their own. The second repeats id 4, and an id
                    // equal to the last one already counts as not above it, so the session ends
                    // instead of answering twice.
                    return parcelFrame(kindParcelOffer, 4, parcelOffer(1, 1, "a")) +
                           parcelFrame(kindParcelOffer, 4, parcelOffer(1, 1, "b"));
                  },
                  clipNone, invalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(session, AbcIs52BytesAndIsVerified) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  std::string f = clipFrame(kindText, 7, "abc");
  ASSERT_EQ(f.size(), 52u);
  // kind, id 7, length 3, the letters, their SHA-256.
  EXPECT_EQ(f.substr(0, 20), std::string("\x01\x07\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0abc", 20));
  raw.send(f);
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.data, "abc");
  EXPECT_EQ(e->x.id, 7);
  EXPECT_EQ(e->version, 1);
  // Verified once the clipboard side wrote it; not written is answered as such.
  e->src->answerClip(e->x.id, true);
  EXPECT_EQ(raw.frame(), verifiedFrame(7));
  e->src->answerClip(e->x.id, false);
  EXPECT_EQ(raw.frame(), headerBytes(kindFilesUnavailable, 7));
}

// Stands for direct networking's route selection; a peer without the route marker must never
// reach it.
struct countingRouter : routeSelector {
  // Atomic because route selection would run in the session task while the test reads the count
  // from its own thread.
  std::atomic<int> calls{0};
  // Null means the frame stream stays on the session connection.
  connPtr selectRoute(conn&, node&, int64_t&) override {
    ++calls;
    return nullptr;
  }
};

TEST(session, APeerWithoutRouteMarkerSyncsWithoutRouteSelection) {
  instance in;
  auto router = std::make_shared<countingRouter>();
  in.sessions.setRouter(router);
  rawPeer raw = startRaw(in, rawNode);
  raw.send(clipFrame(kindText, 3, "plain peer"));
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.data, "plain peer");
  e->src->answerClip(e->x.id, true);
  EXPECT_EQ(raw.frame(), verifiedFrame(3));
  EXPECT_EQ(router->calls.load(), 0);
}

// Requests the session answers itself, each followed by the frames it writes back.
struct answerCase {
  const char* name;
  std::function<void(instance&, rawPeer&)> before;
  std::string bytes;
  std::vector<std::string> replies;
};

class answerTest : public ::testing::TestWithParam<answerCase> {};

TEST_P(answerTest, Replies) {
  const answerCase& t = GetParam();
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  if (t.before) t.before(in, raw);
  raw.send(t.bytes);
  for (const auto& want : t.replies) EXPECT_EQ(raw.frame(), want);
  // Clips the requests carried stay unanswered: no clipboard side here.
  while (in.sessions.events.tryTake()) {
  }
  // Still up: a clip after the requests arrives (withdrawing an offer still standing first).
  raw.send(clipFrame(kindText, 99, "still up"));
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  e->src->answerClip(e->x.id, true);
  std::string f = raw.frame();
  if (f == headerBytes(kindWithdrawal, taggedId(1))) f = raw.frame();
  EXPECT_EQ(f, verifiedFrame(99));
}

clip files(std::vector<std::string> paths) {
  clip x;
  x.kind = clipFiles;
  x.paths = std::move(paths);
  return x;
}

// The broadcast returns the id of the new clip. It is 1 on a fresh instance, which is why the
// expected frames name `taggedId(1)`; the raw peer learns the count 3 but none of the paths.
void offerThreeFiles(instance& in) {
  ASSERT_EQ(in.sessions.broadcastTo(files({"/a/x.txt", "/b/y.txt", "/c/z.txt"})), 1);
}

// The offer is on the wire before the request is sent: one replaced before the writer got to it
// would not go out at all.
void offerThreeFilesSent(instance& in, rawPeer& raw) {
  offerThreeFiles(in);
  EXPECT_EQ(raw.frame(), offerFrame(taggedId(1), 3));
}

// A header of 9 bytes and a 32-bit zero, 13 bytes in total. The reply carries the id of the
// request, even for an offer nobody made.
std::string emptyListing(int64_t id) {
  std::string f = headerBytes(kindListingReply, id);
  appendLE(f, int32_t{0});
  return f;
}

std::string refused(int64_t id) {
  return parcelFrame(kindParcelRefused, id, "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, answerTest,
    ::testing::Values(
        answerCase{"ListingOfNothing",
                   nullptr,
                   headerBytes(kindListingRequest, taggedId(9)),
                   {emptyListing(taggedId(9))}},
        // Without a file index the listing stays empty, which the protocol allows for any offer.
        answerCase{"ListingOfCurrentOffer",
                   offerThreeFilesSent,
                   headerBytes(kindListingRequest, taggedId(1)),
                   {emptyListing(taggedId(1))}},
        answerCase{"PasteOfUnknownOffer",
                   nullptr,
                   headerBytes(kindPasteRequest, taggedId(4)),
                   {headerBytes(kindFilesUnavailable, taggedId(4))}},
        // Without file hooks the current offer is answered as unavailable too.
        answerCase{"PasteOfCurrentOffer",
                   offerThreeFilesSent,
                   headerBytes(kindPasteRequest, taggedId(1)),
                   {headerBytes(kindFilesUnavailable, taggedId(1))}},
        // A clip from elsewhere withdraws our offer first; the paste that follows finds nothing.
        answerCase{
            "ReceivedClipWithdrawsOffer",
            offerThreeFilesSent,
            clipFrame(kindText, 5, "new") + headerBytes(kindPasteRequest, taggedId(1)),
            {headerBytes(kindWithdrawal, taggedId(1)), headerBytes(kindFilesUnavailable, taggedId(1))}},
        answerCase{"ParcelOfferRefused",
                   nullptr,
                   parcelFrame(kindParcelOffer, 3, parcelOffer(10, 2, "Photos")),
                   {refused(3)}},
        answerCase{"ParcelDataAtLimitIgnored",
                   nullptr,
                   parcelFrame(kindParcelData, 3, std::string(parcelPayloadMax, 'd')),
                   {}},
        answerCase{"ParcelAnswersIgnored",
                   nullptr,
                   parcelFrame(kindParcelAccept, 3, "") + parcelFrame(kindParcelSaved, 3, "") +
                       parcelFrame(kindParcelCancelled, 3, ""),
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What happens on this computer while a clip waits behind a write the link holds up, and the
// frame that follows the held-up one once the link moves again.
struct staleCase {
  const char* name;
  // Makes something newer happen while a clip is queued; returns the frame that must follow.
  std::function<std::string(instance&, rawPeer&)> waiting;
};

class staleTest : public ::testing::TestWithParam<staleCase> {};

clip textClip(std::string s) {
  return clip{clipText, std::move(s), {}, 0, 0};
}

TEST_P(staleTest, WaitingClipIsNotWrittenOnceSomethingNewerCame) {
  const staleCase& t = GetParam();
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  // Far more than the socket holds: the writer stays inside this write until the peer reads.
  std::string big(8 << 20, 'b');
  announced held = in.sessions.announce(textClip(big));
  ASSERT_EQ(held.version, 1);
  ASSERT_TRUE(eventually([&] { return p->outgoing.size() == 0; }));
  ASSERT_EQ(in.sessions.broadcastTo(textClip("older")), 2);
  std::string next = t.waiting(in, raw);
  EXPECT_EQ(raw.frame(), clipFrame(kindText, held.id, big));
  EXPECT_EQ(raw.frame(), next);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, staleTest,
    ::testing::Values(staleCase{"NewerCopyHere",
                                [](instance& in, rawPeer&) {
                                  return clipFrame(kindText, in.sessions.announce(textClip("newer")).id,
                                                   "newer");
                                }},
                      staleCase{"CopyKeptHere",
                                [](instance& in, rawPeer&) {
                                  in.sessions.broadcastTo(clip{});
                                  registered(in.sessions, rawNode.ID)->queue(kindVerified, 77);
                                  return verifiedFrame(77);
                                }},
                      staleCase{"ClipReceivedHere",
                                [](instance& in, rawPeer& raw) {
                                  // Stamped after the clip waiting here: it is the newer one.
                                  raw.send(clipFrame(kindText, in.sessions.lastStamp() + 1, "from the peer"));
                                  EXPECT_TRUE(eventually([&] { return in.sessions.events.size() == 1; }));
                                  registered(in.sessions, rawNode.ID)->queue(kindVerified, 77);
                                  return verifiedFrame(77);
                                }},
                      // The offer is replaced by a text, which withdraws nothing: only the text goes out.
                      staleCase{"OfferReplacedHere",
                                [](instance& in, rawPeer&) {
                                  EXPECT_EQ(in.sessions.broadcastTo(files({"/a/x.txt"})), 3);
                                  return clipFrame(kindText,
                                                   in.sessions.announce(textClip("after the files")).id,
                                                   "after the files");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(session, NewClipReplacesOfferWithoutWithdrawal) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  offerThreeFiles(in);
  std::string offer = raw.frame();
  EXPECT_EQ(offer.size(), 13u);
  EXPECT_EQ(offer, offerFrame(taggedId(1), 3));
  clip text;
  text.kind = clipText;
  text.data = "next";
  announced sent = in.sessions.announce(text);
  ASSERT_EQ(sent.version, 2);
  EXPECT_EQ(raw.frame(), clipFrame(kindText, sent.id, "next"));
  raw.send(headerBytes(kindPasteRequest, taggedId(1)));
  EXPECT_EQ(raw.frame(), headerBytes(kindFilesUnavailable, taggedId(1)));
}

// Files unavailable for an id without the file-offer tag answers a text or image we sent.
TEST(session, ClipNotWrittenThereIsSaidHereAndLeavesFilesAlone) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  ASSERT_EQ(in.sessions.broadcastTo(clip{clipText, "not written there", {}, 0, 0}), 1);
  raw.frame();
  in.status.fileNote("untouched");
  raw.send(headerBytes(kindFilesUnavailable, 1));
  ASSERT_TRUE(eventually([&] { return in.status.statusLine() == "raw 未能写入剪贴板"; }));
  EXPECT_EQ(in.status.fileStatus(), "untouched");
  EXPECT_TRUE(registered(in.sessions, rawNode.ID)->ready.load());
}

TEST(session, VerifiedFilesAreNoted) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  offerThreeFiles(in);
  // Takes the offer off the connection first, so that the confirmation follows an offer that has
  // really gone out.
  raw.frame();
  raw.send(verifiedFrame(taggedId(1)));
  ASSERT_TRUE(eventually([&] { return in.status.statusLine() == "对端已校验"; }));
  // Confirming a plain clip changes the status line; confirming the current file offer also leaves
  // a note in the file status. That note is read without waiting, so it has to be written no later
  // than the status line.
  EXPECT_EQ(in.status.fileStatus(), "raw 已通过文件校验");
}

TEST(session, ServedPasteGoesToTheFileWriter) {
  std::vector<std::string> served;
  int32_t running = 0;
  sessionHub* sessions = nullptr;
  fileHooks hooks;
  hooks.writeFiles = [&](conn& w, int64_t id, const std::vector<std::string>& paths, const noteFn&,
                         const progressFn& progress) {
    served = paths;
    running = registered(*sessions, rawNode.ID)->transfers;
    progress(5, 10);
    header(w, kindFilesUnavailable, id);  // what the writer does when it cannot index
  };
  instance in(hubParts{code, {}, hooks});
  sessions = &in.sessions;
  rawPeer raw = startRaw(in, rawNode);
  offerThreeFiles(in);
  raw.frame();
  raw.send(headerBytes(kindPasteRequest, taggedId(1)));
  EXPECT_EQ(raw.frame(), headerBytes(kindFilesUnavailable, taggedId(1)));
  EXPECT_EQ(served, (std::vector<std::string>{"/a/x.txt", "/b/y.txt", "/c/z.txt"}));
  EXPECT_EQ(running, 1);
  peerPtr p = registered(in.sessions, rawNode.ID);
  // The transfer counts as running until the writer returns, just after the stream's last byte.
  EXPECT_TRUE(eventually([&] { return p->transfers == 0; }));
  EXPECT_EQ(p->activity.get().rfind("发送  50%", 0), 0u) << p->activity.get();
  EXPECT_EQ(in.status.statusLine(), "raw 请求粘贴，正在检查源文件");
}

// A file error while streaming ends the session and is reported as a failed transfer.
TEST(session, SendingFailureIsReported) {
  const error denied = error::sys("open", EACCES);
  fileHooks hooks;
  hooks.writeFiles = [&](conn&, int64_t, const std::vector<std::string>&, const noteFn&, const progressFn&) {
    throw abortError(denied);
  };
  instance in(hubParts{code, {}, hooks});
  rawPeer raw = startRaw(in, rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  offerThreeFiles(in);
  raw.frame();
  raw.send(headerBytes(kindPasteRequest, taggedId(1)));
  ASSERT_TRUE(p->waitEnded(30s));
  EXPECT_EQ(in.status.fileStatus(), "发送失败 · " + fileIssue(denied));
}

// The pasting side: an offer from the raw peer, then what the raw peer answers to the paste.
class pasteTest : public ::testing::Test {
 protected:
  fileHooks receiver() {
    fileHooks hooks;
    hooks.receiveFiles = [this](conn& r, const std::string& folder, const noteFn&,
                                const progressFn& progress) {
      receivedInto = folder;
      body = ferrow::read(r, 4);
      if (failWith) throw abortError(*failWith);
      if (!reportProgress) return;
      std::this_thread::sleep_for(1ms);
      progress(4, 4);
    };
    return hooks;
  }
  void SetUp() override {
    raw = startRaw(in, rawNode);
    raw.send(offerFrame(offerId, 2));
    auto e = nextEvent(in);
    ASSERT_TRUE(e);
    offer = e->x;
    p = e->src;
  }
  bool offered() { return p->offered().kind == clipOffer; }
  // Sends a frame and waits until the session has read it and the next one.
  void sendAndSync(const std::string& bytes) {
    raw.send(bytes + clipFrame(kindText, ++sync, "sync"));
    auto e = nextEvent(in);
    ASSERT_TRUE(e);
    e->src->answerClip(e->x.id, true);
    ASSERT_EQ(raw.frame(), verifiedFrame(sync));
  }

  const int64_t offerId = taggedId(41);
  instance in{hubParts{code, {}, receiver()}};
  rawPeer raw;
  clip offer;
  peerPtr p;
  std::string receivedInto, body;
  std::optional<error> failWith;
  bool reportProgress = false;  // the receiver reports the whole body as done
  int64_t sync = 100;
};

TEST_F(pasteTest, WithdrawalWhileIdleIsShown) {
  raw.send(headerBytes(kindWithdrawal, offerId));
  ASSERT_TRUE(eventually([&] { return !offered(); }));
  EXPECT_EQ(in.status.fileStatus(), "来源已撤回通知，请重新复制文件");
  // The test still has its copy of the offer, but `pull` goes by what the session holds, and that
  // is gone.
  EXPECT_FALSE(p->pull("/tmp/dest", offer));
}

TEST_F(pasteTest, WithdrawalDuringPasteIsQuietThenUnavailableEndsIt) {
  ASSERT_TRUE(p->pull("/tmp/dest", offer));
  EXPECT_FALSE(p->pull("/tmp/dest", offer)) << "one paste at a time";
  EXPECT_EQ(raw.frame(), headerBytes(kindPasteRequest, offerId));
  sendAndSync(headerBytes(kindWithdrawal, offerId));
  EXPECT_FALSE(offered());
  EXPECT_EQ(in.status.fileStatus(), "尚无文件操作");
  EXPECT_EQ(p->requested(), offerId);
  raw.send(headerBytes(kindFilesUnavailable, offerId));
  ASSERT_TRUE(eventually([&] { return p->requested() == 0; }));
  EXPECT_EQ(in.status.fileStatus(), "来源未能读取文件，请在来源设备检查文件权限并重新复制");
}

TEST_F(pasteTest, StreamForTheRequestIsReceivedAndVerified) {
  ASSERT_TRUE(p->pull("/tmp/dest", offer));
  EXPECT_EQ(raw.frame(), headerBytes(kindPasteRequest, offerId));
  raw.send(headerBytes(kindFileStream, offerId) + "body");
  EXPECT_EQ(raw.frame(), verifiedFrame(offerId));
  EXPECT_EQ(receivedInto, "/tmp/dest");
  EXPECT_EQ(body, "body");
  EXPECT_EQ(p->requested(), 0);
  EXPECT_EQ(in.status.fileStatus(), "正在接收来自 raw 的文件");
  EXPECT_EQ(p->lastSpeed(), 0) << "no transfer has reported its end";
}

TEST_F(pasteTest, AFinishedPasteGivesTheSessionItsSpeed) {
  reportProgress = true;
  ASSERT_TRUE(p->pull("/tmp/dest", offer));
  EXPECT_EQ(raw.frame(), headerBytes(kindPasteRequest, offerId));
  raw.send(headerBytes(kindFileStream, offerId) + "body");
  EXPECT_EQ(raw.frame(), verifiedFrame(offerId));
  // Four bytes in at least a millisecond: at most 4,000 bytes a second.
  EXPECT_GT(p->lastSpeed(), 0);
  EXPECT_LE(p->lastSpeed(), 4'000);
}

TEST_F(pasteTest, ReceivingFailureIsReported) {
  failWith = error::sys("write", ENOSPC);
  ASSERT_TRUE(p->pull("/tmp/dest", offer));
  EXPECT_EQ(raw.frame(), headerBytes(kindPasteRequest, offerId));
  raw.send(headerBytes(kindFileStream, offerId) + "body");
  ASSERT_TRUE(p->waitEnded(30s));
  EXPECT_EQ(in.status.fileStatus(), "接收失败 · " + fileIssue(*failWith));
  // The mark that counts a running stream goes down in its destructor, so the count returns to 0
  // when an exception ends the stream as well.
  EXPECT_EQ(p->transfers, 0);
}

TEST_F(pasteTest, StreamForAnotherIdEndsTheSession) {
  ASSERT_TRUE(p->pull("/tmp/dest", offer));
  EXPECT_EQ(raw.frame(), headerBytes(kindPasteRequest, offerId));
  // A stream is accepted only under the id that was asked for. One id further is refused before
  // the receiver runs, so nothing reaches the destination folder.
  raw.send(headerBytes(kindFileStream, offerId + 1));
  expectEnds(in, p, invalid);
  EXPECT_TRUE(receivedInto.empty());
}

TEST(session, PullNeedsAFileReceiver) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  raw.send(offerFrame(taggedId(2), 1));
  // The offer still arrives as an event without a receiver; it is the paste that is turned down.
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->src->pull("/tmp/dest", e->x));
}

// Checks around the hello end the session without a word; another account's approval comes
// before any byte of the hello.
struct quietCase {
  const char* name;
  std::function<void(instance&)> after;  // runs once the session is registered
  int64_t remoteUser;
  std::function<bool(const node&)> ask;  // the hub's confirmation for another account
};

class quietTest : public ::testing::TestWithParam<quietCase> {};

TEST_P(quietTest, EndsBeforeStart) {
  instance in(hubParts{code, GetParam().ask});
  node remote = rawNode;
  remote.UserID = GetParam().remoteUser;
  auto [mine, theirs] = socketPair();
  // launch hands the session back: another account's may end before a lookup would find it.
  peerPtr p = in.sessions.launch(theirs, tailNode("self-id", "self"), remote, {});
  ASSERT_TRUE(p);
  GetParam().after(in);
  rawPeer raw{mine};
  if (remote.UserID != 0) {
    mine->setReadDeadline(clock::now() + 30s);
    char byte;
    EXPECT_THROW(mine->readFull(&byte, 1), abortError) << "a hello byte before the approval";
  } else {
    // The check sees it before or after the hello, as the session happens to be at that moment.
    try {
      raw.hello(code, remote.ID, "self-id");
    } catch (const abortError&) {
    }
  }
  EXPECT_TRUE(raw.closedByOther());
  ASSERT_TRUE(p->waitEnded(30s));
  EXPECT_FALSE(p->failure());
  EXPECT_EQ(in.status.statusLine(), "");
}

// Publishes a fresh settings object holding just this one rule, where `setMode` below starts from
// a copy of the current settings.
void blockRaw(instance& in) {
  auto s = std::make_shared<desktopSettings>();
  s->Devices[rawNode.ID].Mode = modeBlocked;
  in.settings.publish(s);
}

INSTANTIATE_TEST_SUITE_P(Checks, quietTest,
                         ::testing::Values(quietCase{"Paused", [](instance& in) { in.paused = true; }, 0},
                                           quietCase{"Blocked", blockRaw, 0},
                                           quietCase{"OtherAccountWithoutAsk", [](instance&) {}, 7},
                                           quietCase{"OtherAccountDeclined", [](instance&) {}, 7,
                                                     [](const node&) { return false; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(session, OtherAccountConfirmed) {
  std::string asked;
  instance in(hubParts{code, [&](const node& n) {
                         asked = n.ID;
                         return true;
                       }});
  node remote = rawNode;
  remote.UserID = 7;
  rawPeer raw = startRaw(in, remote);
  EXPECT_EQ(asked, remote.ID);
  ASSERT_TRUE(eventually([&] { return in.status.statusLine() == "已连接 raw"; }));
}

// Proves the code like any peer, but without announcing direct send.
void helloWithoutParcels(conn& c, std::string_view own, std::string_view other) {
  // Both sides derive the key from the label and the code, so the code itself is not sent.
  sha256Digest key = sha256(std::string(sessionLabel) + code);
  std::array<uint8_t, nonceSize> mine{}, theirs{};
  std::string out;
  appendLE(out, helloMagic);
  out.append(reinterpret_cast<const char*>(mine.data()), mine.size());
  // Magic and nonce go out before anything is read. If both sides read first, neither would get
  // any further.
  c.writeAll(out.data(), out.size());
  ASSERT_EQ(c.readU32(), helloMagic);
  c.readFull(theirs.data(), theirs.size());
  // The proof covers the ids and both nonces, with the prover's part ahead of the verifier's. For
  // the raw peer the text runs tag, then raw-id|self-id|its own nonce|the session's nonce. The
  // session's proof has the pairs swapped, so sending a proof back as it came would not match.
  auto proof = [&](std::string_view prover, std::string_view verifier, const auto& pn, const auto& vn) {
    return hmacSha256(key, std::string(proofTag) + std::string(prover) + "|" + std::string(verifier) + "|" +
                               hexUpper(pn.data(), pn.size()) + "|" + hexUpper(vn.data(), vn.size()));
  };
  sha256Digest p = proof(own, other, mine, theirs);
  c.writeAll(p.data(), p.size());
  // The value the session must send, from the same function with the roles exchanged.
  sha256Digest want = proof(other, own, theirs, mine), got;
  c.readFull(got.data(), got.size());
  ASSERT_EQ(got, want);
}

TEST(session, ParcelKindsNeedTheCapability) {
  // A kind that opens a transfer, one that answers and one that reports failure. Without the
  // capability they end the session like an unknown kind; with it, the empty accept frame is
  // merely ignored in the request cases above.
  for (frameKind kind : {kindParcelOffer, kindParcelAccept, kindParcelFailed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // A new instance for each kind, since every round ends its session.
    instance in;
    auto [mine, theirs] = socketPair();
    in.sessions.accept(theirs, tailNode("self-id", "self"), rawNode);
    peerPtr p = registered(in.sessions, rawNode.ID);
    rawPeer raw{mine};
    // A hello that gets stuck then fails after 30 s instead of holding up the run.
    raw.c->setDeadline(clock::now() + 30s);
    helloWithoutParcels(*raw.c, rawNode.ID, "self-id");
    raw.start();
    EXPECT_FALSE(p->parcels.capable);
    raw.send(parcelFrame(kind, 1, ""));
    expectEnds(in, p, unsupported);
  }
}

struct startCase {
  const char* name;
  // Plays the raw side up to and including the step that is wrong.
  std::function<void(rawPeer&)> drive;
};

class startTest : public ::testing::TestWithParam<startCase> {};

// A session that never became ready asks the user to check codes and versions.
TEST_P(startTest, FailsBeforeReady) {
  instance in;
  auto [mine, theirs] = socketPair();
  in.sessions.accept(theirs, tailNode("self-id", "self"), rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  rawPeer raw{mine};
  GetParam().drive(raw);
  expectEnds(in, p, invalid, checkCodes);
  EXPECT_FALSE(p->ready);
}

INSTANTIATE_TEST_SUITE_P(Start, startTest,
                         ::testing::Values(startCase{"ReversedMagic",
                                                     [](rawPeer& r) {
                                                       // A nonce of full length follows, so the session has
                                                       // as many bytes as it waits for and only the first
                                                       // four can be refused.
                                                       r.send("3MQT" + std::string(nonceSize, '\0'));
                                                     }},
                                           startCase{"WrongStartMarker",
                                                     [](rawPeer& r) {
                                                       r.hello(code, rawNode.ID, "self-id");
                                                       // The character is 0x5D, while the start marker is
                                                       // 0x5B. The hello before it was correct, so the
                                                       // marker alone ends the session.
                                                       r.send("]");
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a wake every session writes at once: a link that died meanwhile shows now, not at the
// next keep-alive period (an hour here, so only the probe can write).
TEST(session, AProbeWritesAKeepAliveAtOnce) {
  sessionTimes slow;
  slow.keepAlive = std::chrono::hours(1);
  instance in(code, slow);
  rawPeer raw = startRaw(in, rawNode);
  in.sessions.probe();
  raw.c->setReadDeadline(clock::now() + 10s);
  EXPECT_EQ(raw.read(1), std::string(1, '\0'));
}

TEST(session, KeepAliveAndSilence) {
  sessionTimes fast;
  // Three keep-alives take about 60 ms, well inside the 300 ms of allowed silence. The raw peer
  // sends nothing after the start, and the session's own keep-alives do not count as hearing from
  // it, so the read side times out.
  fast.keepAlive = 20ms;
  fast.readIdle = 300ms;
  instance in(code, fast);
  rawPeer raw = startRaw(in, rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  EXPECT_EQ(raw.read(3), std::string(3, '\0')) << "keep-alives are single zero bytes";
  ASSERT_TRUE(p->waitEnded(30s));
  EXPECT_EQ(p->failure()->code, std::errc::timed_out);
  EXPECT_EQ(in.status.statusLine(), disconnected);
}

void setMode(instance& in, const node& n, int64_t mode) {
  // Copies the current settings, changes one device and publishes the copy, so a reader holding
  // the earlier object never sees it change underneath.
  auto s = std::make_shared<desktopSettings>(*in.settings.get());
  s->Devices[n.ID].Mode = mode;
  in.settings.publish(s);
}

TEST(session, AClipFromAComputerTheRulesRefuseIsReadWholeAndDropped) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  setMode(in, rawNode, modeSendOnly);
  // The data has to be read even though it is unwanted: bytes left on the connection would be
  // taken for the next frame's header.
  raw.send(clipFrame(kindImage, 7, std::string(1 << 20, '\x89')));
  raw.send(clipFrame(kindText, 8, "refused too"));
  // The listing reply shows the reader has passed both.
  raw.send(headerBytes(kindListingRequest, taggedId(1)));
  // The listing reply is the first frame to come back, so the two dropped clips were not confirmed
  // as verified either.
  EXPECT_EQ(testkit::kindOf(raw.frame()), kindListingReply);
  EXPECT_EQ(in.sessions.events.size(), 0u);
  setMode(in, rawNode, modeBoth);
  raw.send(clipFrame(kindText, 9, "after"));
  // Only the clip sent once the rule allowed it arrives: the refused ones were read to their end.
  auto e = nextEvent(in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x.data, "after");
  EXPECT_EQ(in.sessions.events.size(), 0u);
  // A refused clip is no protocol error and does not cost the session.
  EXPECT_TRUE(registered(in.sessions, rawNode.ID)->ready);
}

TEST(session, TheWriterAsksTheRulesAgainWhenItWrites) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  // Queued, then the rule changed before the writer got to it: it must not go out. The verified
  // frame queued behind it shows the writer has passed it.
  setMode(in, rawNode, modeReceiveOnly);
  clip early{clipText, "queued before the rule changed", {}, 5, 0};
  // The frame goes straight into the session's queue instead of through a broadcast, and `queue`
  // accepts it. It is dropped later, when the writer takes it out and asks the rules.
  ASSERT_TRUE(p->queue(kindText, 5, shareClip(early)));
  ASSERT_TRUE(p->queue(kindVerified, 77));
  EXPECT_EQ(raw.frame(), verifiedFrame(77));
}

// Endings the user need not hear about.
TEST(session, QuietEndings) {
  {
    // Sync paused: the session ends without a status line.
    instance in;
    rawPeer raw = startRaw(in, rawNode);
    peerPtr p = registered(in.sessions, rawNode.ID);
    // The connected line is said just after the session turned ready.
    ASSERT_TRUE(eventually([&] { return !in.status.statusLine().empty(); }));
    // Taken once the connected line is in place; an earlier copy would differ from the later
    // status for a reason that has nothing to do with the ending.
    std::string before = in.status.statusLine();
    in.paused = true;
    // An unknown kind ends the session with an abort. The failure is recorded as usual, and it is
    // only the line for the user that a paused instance leaves out.
    raw.send(headerBytes(frameKind{99}, 1));
    ASSERT_TRUE(p->waitEnded(30s));
    EXPECT_TRUE(p->failure());
    EXPECT_EQ(in.status.statusLine(), before);
  }
  {
    // A failed hello while another session is live does not ask to check codes.
    instance in;
    // Has to stay in scope for the whole block: it holds the connection that keeps the first
    // session live.
    rawPeer live = startRaw(in, rawNode);
    // The connected line is said just after the session turned ready.
    ASSERT_TRUE(eventually([&] { return !in.status.statusLine().empty(); }));
    std::string before = in.status.statusLine();
    node other = tailNode("other-id", "other.tail0.ts.net");
    auto [mine, theirs] = socketPair();
    in.sessions.accept(theirs, tailNode("self-id", "self"), other);
    peerPtr p = registered(in.sessions, other.ID);
    ASSERT_TRUE(p);
    rawPeer raw{mine};
    // The same greeting that brings up `checkCodes` in the start cases, where no other session is
    // live.
    raw.send("3MQT" + std::string(nonceSize, '\0'));
    ASSERT_TRUE(p->waitEnded(30s));
    EXPECT_TRUE(p->failure());
    EXPECT_EQ(in.status.statusLine(), before);
  }
}

TEST(session, ASilentPeerFailsTheHelloAtItsDeadline) {
  sessionTimes fast;
  fast.hello = 300ms;
  instance in(code, fast);
  // `mine` stays open and silent, so the session can end only through its own deadline and not
  // because the connection closed.
  auto [mine, theirs] = socketPair();
  // Taken before accept, so the measured time includes the whole hello and cannot come out shorter
  // than the 300 ms limit. The upper bound of 10 s shows that the short limit set here is the one
  // in force.
  auto start = clock::now();
  in.sessions.accept(theirs, tailNode("self-id", "self"), rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->waitEnded(30s));
  EXPECT_GE(clock::now() - start, 300ms);
  EXPECT_LT(clock::now() - start, 10s);
  ASSERT_TRUE(p->failure());
  EXPECT_EQ(p->failure()->code, std::errc::timed_out);
  EXPECT_FALSE(p->ready);
  EXPECT_EQ(in.status.statusLine(), checkCodes);
}

struct labelCase {
  const char* name;
  node remote;
  // What should follow the fixed first part of the status line.
  const char* shown;
};

class labelTest : public ::testing::TestWithParam<labelCase> {};

TEST_P(labelTest, ConnectedTo) {
  instance in;
  rawPeer raw = startRaw(in, GetParam().remote);
  // The session turns ready first and says so just after: wait for the line, not for readiness.
  std::string expected = std::string("已连接 ") + GetParam().shown;
  EXPECT_TRUE(eventually([&] { return in.status.statusLine() == expected; })) << in.status.statusLine();
}

// A direct computer is shown by name and address. A tailnet computer is shown by the first part of
// its DNS name, so box.tail9c3e.ts.net becomes box, and by its address when it has no name.
INSTANTIATE_TEST_SUITE_P(Labels, labelTest,
                         ::testing::Values(labelCase{"Direct", directNode("D1F0", "mac-mini", "192.168.1.5"),
                                                     "mac-mini (192.168.1.5)"},
                                           labelCase{"Tailnet", tailNode("t1", "box.tail9c3e.ts.net"), "box"},
                                           labelCase{"NoName", tailNode("t2", "", "100.90.1.7"),
                                                     "100.90.1.7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(session, MeterUpdatesAtMostEvery160ms) {
  instance in;
  rawPeer raw = startRaw(in, rawNode);
  peerPtr p = registered(in.sessions, rawNode.ID);
  progressFn m = p->meter("接收");
  // 1 MiB of 4 MiB gives 25%. The first report is shown at once and goes to the activity text and
  // the file status alike.
  m(1 << 20, 4 << 20);
  std::string first = p->activity.get();
  EXPECT_EQ(first.rfind("接收  25%  ·  1.00 / 4.00 MiB", 0), 0u) << first;
  EXPECT_EQ(in.status.fileStatus(), first);
  m(2 << 20, 4 << 20);  // within 160 ms of the first: skipped
  EXPECT_EQ(p->activity.get(), first);
  m(4 << 20, 4 << 20);  // the end is always shown
  // This report also falls within the interval, but since done equals total it is written anyway;
  // otherwise a fast transfer could stay at an earlier percentage.
  EXPECT_EQ(p->activity.get().rfind("接收  100%", 0), 0u);
}

}  // namespace
}  // namespace ferrow
