// Each end of direct send against a raw peer that speaks the other end byte by byte: every state
// a parcel passes through, and what each one leaves in the receiving folder.
#include "files/parcels/parcels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "core/locale.h"
#include "files/parcels/parcels_testkit.h"

namespace ferrow {
namespace {

using namespace testkit;

// A case's description as a test name: every character that may not stand in one becomes "_".
std::string caseName(std::string n) {
  // The test framework takes letters, digits and underscores here, so "an escaping name" becomes
  // "an_escaping_name". The cast matters because isalnum is undefined for negative values.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// The identity that the raw end of the connections takes on.
const node rawNode = tailNode("raw-id", "raw");

// The marker is searched for anywhere in each listed path, so a leftover below a subfolder counts
// too.
bool stagingLeft(const fs::path& folder) {
  for (const auto& name : tree(folder))
    if (name.find(".quelmo-part-") != std::string::npos) return true;
  return false;
}

// Polls, because parcels end on the reader or sender thread. Waiting for both conditions means
// that a parcel which finished in another stage fails the check once the wait runs out.
bool finalIs(const deliveryPtr& d, parcelStage s) {
  return eventually([&] { return d->finished && d->stage == s; });
}

// ---- Receiving

struct receiverCase {
  // One exchange as seen by the receiver: what is offered, how the user answers, what the sender
  // then streams, and what has to remain in the inbox.
  const char* what;
  std::string name;
  // Above 1, a saved parcel is expected inside a wrapper folder, and the names in inbox are
  // relative to that folder.
  int32_t count;
  int64_t total;
  bool accept;
  // Null in the refused case, where it is not called.
  std::function<std::string(int64_t id)> frames;  // sent after the accept
  parcelStage final;
  frameKind answer;  // 0: none expected
  std::set<std::string> inbox;
  // Left out of the comparison, so inbox lists what the parcel itself added.
  std::vector<std::string> existing = {};  // already in the inbox
};

class receiving : public ::testing::TestWithParam<receiverCase> {};

// Runs one case from offer to final stage, compares the folder's contents, and then makes a second
// offer on the same connection to show that the session outlived the parcel.
TEST_P(receiving, EndsAsItShould) {
  const receiverCase& c = GetParam();
  parcelInstance b;
  for (const auto& e : c.existing) writeFile(b.inbox.path() / e, "old");
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(1, c.total, c.count, c.name));
  deliveryPtr d = b.nextIntake();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->incoming);
  EXPECT_EQ(d->stage, parcelStage::awaiting);
  // An empty folder is the user's refusal.
  b.desk->decide(d, c.accept ? b.inbox.path().string() : "");
  std::string reply = raw.frame();
  ASSERT_EQ(kindOf(reply), c.accept ? kindParcelAccept : kindParcelRefused);
  if (c.accept) {
    EXPECT_EQ(d->stage, parcelStage::receiving);
    raw.send(c.frames(1));
  }
  ASSERT_TRUE(finalIs(d, c.final)) << stageKey(d->stage);
  // With 0 no frame is read here, as these cases expect no further answer to the parcel.
  if (c.answer != frameKind{0}) EXPECT_EQ(kindOf(raw.frame()), c.answer);
  std::set<std::string> got = tree(b.inbox.path());
  for (const auto& e : c.existing) got.erase(e);
  if (c.count > 1 && c.final == parcelStage::saved) {
    // The items arrive inside one folder named after the time of acceptance.
    ASSERT_FALSE(got.empty());
    // The set is sorted and a folder's path is a prefix of the paths inside it, so the wrapper
    // comes first.
    std::string wrapper = *got.begin();
    EXPECT_EQ(wrapper.rfind("Ferrow ", 0), 0u) << wrapper;
    // Seven characters for "Ferrow " and fifteen for date, dash and time make 22; the digits
    // themselves depend on the clock.
    EXPECT_EQ(wrapper.size(), std::string("Ferrow 20261220-133000").size());
    std::set<std::string> inner;
    for (const auto& n : got)
      if (n != wrapper) inner.insert(n.substr(wrapper.size() + 1));
    EXPECT_EQ(inner, c.inbox);
    EXPECT_EQ(d->result(), (b.inbox.path() / wrapper).string());
  } else {
    EXPECT_EQ(got, c.inbox);
  }
  // Holds for failed and cancelled cases as well, since the sink is closed before the parcel shows
  // as finished.
  EXPECT_FALSE(stagingLeft(b.inbox.path()));
  EXPECT_TRUE(tree(b.records.folder).empty()) << "no staging record is left";

  // Only the parcel ended: the session takes the next one.
  raw.send(offerOf(2, 1, 1, "next"));
  deliveryPtr next = b.nextIntake();
  ASSERT_TRUE(next);
  // Getting the second offer at all proves that the first parcel no longer occupies the receiving
  // side.
  EXPECT_EQ(next->id, 2);
}

// The end frame follows directly, so this suits the last file of a parcel; earlier ones use fileOf
// alone.
std::string sendsFile(int64_t id, const std::string& rel, const std::string& bytes) {
  return fileOf(id, rel, bytes) + bare(kindParcelEnd, id);
}

// The first cases end saved and differ in what lands in the inbox. Most of the others break one
// rule of the stream each and expect a failed answer with nothing left behind.
INSTANTIATE_TEST_SUITE_P(
    parcels, receiving,
    ::testing::Values(
        receiverCase{"one file",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) { return sendsFile(id, "a.txt", "abc"); },
                     parcelStage::saved,
                     kindParcelSaved,
                     {"a.txt"}},
        receiverCase{"an empty file",
                     "e",
                     1,
                     0,
                     true,
                     [](int64_t id) { return sendsFile(id, "e", ""); },
                     parcelStage::saved,
                     kindParcelSaved,
                     {"e"}},
        receiverCase{"a taken name gets a number",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) { return sendsFile(id, "a.txt", "abc"); },
                     parcelStage::saved,
                     kindParcelSaved,
                     {"a (2).txt"},
                     {"a.txt", "a (1).txt"}},
        receiverCase{"a folder",
                     "Photos",
                     1,
                     2,
                     true,
                     [](int64_t id) {
                       // Folders carry the size -1 and come before their contents, with a
                       // backslash between names on the wire and a slash in the expected tree.
                       return entryOf(id, -1, "Photos") + entryOf(id, -1, "Photos\\in") +
                              sendsFile(id, "Photos\\in\\x", "hi");
                     },
                     parcelStage::saved,
                     kindParcelSaved,
                     {"Photos", "Photos/in", "Photos/in/x"}},
        receiverCase{
            "three items in a wrapper",
            "a",
            3,
            3,
            true,
            [](int64_t id) { return fileOf(id, "a", "1") + fileOf(id, "b", "2") + sendsFile(id, "c", "3"); },
            parcelStage::saved,
            kindParcelSaved,
            {"a", "b", "c"}},
        receiverCase{
            "refused by the user", "a.txt", 1, 3, false, nullptr, parcelStage::declined, frameKind{0}, {}},
        receiverCase{"a wrong digest",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) {
                       // Size and data agree at three bytes; the digest is that of "abd", so
                       // nothing but the hash can give the change away.
                       return entryOf(id, 3, "a.txt") + parcelFrame(kindParcelData, id, "abc") +
                              parcelFrame(kindParcelDigest, id, digestOf("abd")) + bare(kindParcelEnd, id);
                     },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"a size beyond the total",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) { return entryOf(id, 4, "a.txt"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{
            "more data than the size",
            "a.txt",
            1,
            3,
            true,
            [](int64_t id) { return entryOf(id, 2, "a.txt") + parcelFrame(kindParcelData, id, "abc"); },
            parcelStage::failed,
            kindParcelFailed,
            {}},
        receiverCase{"a first item named otherwise",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) { return sendsFile(id, "b.txt", "abc"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"an escaping name",
                     "a",
                     1,
                     1,
                     true,
                     [](int64_t id) { return entryOf(id, -1, "a") + sendsFile(id, "a\\..\\..\\x", "1"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"the owner marker's name",
                     ".qm-owner",
                     1,
                     1,
                     true,
                     [](int64_t id) { return sendsFile(id, ".QM-Owner", "1"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"an end inside a file",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) {
                       // The entry promises three bytes and two arrive before the end frame.
                       return entryOf(id, 3, "a.txt") + parcelFrame(kindParcelData, id, "ab") +
                              bare(kindParcelEnd, id);
                     },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"fewer items than offered",
                     "a",
                     2,
                     1,
                     true,
                     [](int64_t id) { return sendsFile(id, "a", "1"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"less data than the total",
                     "a",
                     1,
                     5,
                     true,
                     [](int64_t id) { return sendsFile(id, "a", "1"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"data without an entry",
                     "a",
                     1,
                     1,
                     true,
                     [](int64_t id) { return parcelFrame(kindParcelData, id, "1"); },
                     parcelStage::failed,
                     kindParcelFailed,
                     {}},
        receiverCase{"cancelled by the sender midway",
                     "a.txt",
                     1,
                     3,
                     true,
                     [](int64_t id) {
                       // The sender gave up by itself, so the receiver cleans up its two bytes and
                       // sends no answer.
                       return entryOf(id, 3, "a.txt") + parcelFrame(kindParcelData, id, "ab") +
                              bare(kindParcelCancelled, id);
                     },
                     parcelStage::cancelled,
                     frameKind{0},
                     {}}),
    [](const auto& info) { return caseName(info.param.what); });

// A connection has room for one incoming parcel at a time; a further offer is turned down at once
// instead of waiting in line.
TEST(receivingParcels, ASecondOfferWhileOneIsActiveIsRefused) {
  parcelInstance b;
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(1, 1, 1, "a"));
  deliveryPtr first = b.nextIntake();
  ASSERT_TRUE(first);
  raw.send(offerOf(2, 1, 1, "b"));
  std::string reply = raw.frame();
  EXPECT_EQ(kindOf(reply), kindParcelRefused);
  // Byte 0 is the kind and bytes 1 to 8 hold the id. Comparing them shows that parcel 2 was
  // refused, not the one still undecided.
  EXPECT_EQ(reply.substr(1, 8), headerBytes(kindParcelRefused, 2).substr(1));
  // The first parcel has to run through to the end as if the second offer had not come.
  b.desk->decide(first, b.inbox.path().string());
  EXPECT_EQ(kindOf(raw.frame()), kindParcelAccept);
  raw.send(sendsFile(1, "a", "1"));
  EXPECT_TRUE(finalIs(first, parcelStage::saved));
  EXPECT_EQ(readAll(b.inbox.path() / "a"), "1");
}

// Reusing an id is a breach of protocol, not a parcel error, so the whole connection goes down.
TEST(receivingParcels, AnOfferIdNotAboveTheLastEndsTheSession) {
  parcelInstance b;
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(5, 1, 1, "a"));
  deliveryPtr first = b.nextIntake();
  ASSERT_TRUE(first);
  // Cancelling an undecided offer sends the same refusal as declining it but leaves the stage
  // cancelled. It also frees the receiving side, so the second offer fails on its id alone.
  b.desk->cancel(first);
  EXPECT_EQ(kindOf(raw.frame()), kindParcelRefused);
  EXPECT_EQ(first->stage, parcelStage::cancelled);
  raw.send(offerOf(5, 1, 1, "a"));
  EXPECT_TRUE(raw.closedByOther());
}

// The setting is published before the connection starts, so it is in force when the offer arrives.
TEST(receivingParcels, DisabledDeliveryRefusesAtOnce) {
  parcelInstance b;
  desktopSettings s;
  s.DisableDelivery = true;
  b.in.settings.publish(std::make_shared<const desktopSettings>(s));
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(1, 1, 1, "a"));
  EXPECT_EQ(kindOf(raw.frame()), kindParcelRefused);
  // The refusal comes before the intake, so the user is not asked about this parcel.
  EXPECT_EQ(b.desk->intake.size(), 0u);
}

TEST(receivingParcels, ACancelBeforeTheDecisionMakesTheAnswerVoid) {
  parcelInstance b;
  rawPeer raw = startRaw(b.in, rawNode);
  // Both frames go out in one write, with the cancel directly behind the offer.
  raw.send(offerOf(1, 1, 1, "a") + bare(kindParcelCancelled, 1));
  deliveryPtr d = b.nextIntake();
  ASSERT_TRUE(d);
  // Waiting for the cancel to be handled fixes the order: the decision below is certain to come
  // too late.
  ASSERT_TRUE(finalIs(d, parcelStage::cancelled));
  b.desk->decide(d, b.inbox.path().string());
  // decide finds that the parcel is no longer the link's incoming one and returns before it
  // creates staging.
  EXPECT_FALSE(d->accepted);
  EXPECT_TRUE(tree(b.inbox.path()).empty());
}

TEST(receivingParcels, TheUsersCancelMidwayRefusesAndCleansUp) {
  parcelInstance b;
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(1, 10, 1, "a"));
  deliveryPtr d = b.nextIntake();
  b.desk->decide(d, b.inbox.path().string());
  EXPECT_EQ(kindOf(raw.frame()), kindParcelAccept);
  raw.send(entryOf(1, 10, "a") + parcelFrame(kindParcelData, 1, "12345"));
  // Five of ten bytes are in, so the parcel is really under way when the cancel comes.
  ASSERT_TRUE(eventually([&] { return d->done == 5; }));
  b.desk->cancel(d);
  EXPECT_EQ(d->stage, parcelStage::cancelled);
  // The refusal frame doubles as the receiver's way of stopping a parcel it had accepted.
  EXPECT_EQ(kindOf(raw.frame()), kindParcelRefused);
  EXPECT_TRUE(tree(b.inbox.path()).empty());
}

TEST(receivingParcels, TheSessionsEndFailsTheParcelAndRemovesItsStaging) {
  parcelInstance b;
  rawPeer raw = startRaw(b.in, rawNode);
  raw.send(offerOf(1, 10, 1, "a"));
  deliveryPtr d = b.nextIntake();
  b.desk->decide(d, (b.inbox.path() / "new" / "folder").string());
  EXPECT_EQ(kindOf(raw.frame()), kindParcelAccept);
  raw.send(entryOf(1, 10, "a") + parcelFrame(kindParcelData, 1, "12345"));
  ASSERT_TRUE(eventually([&] { return d->done == 5; }));
  raw.c->close();
  EXPECT_TRUE(finalIs(d, parcelStage::failed));
  EXPECT_EQ(d->state(), tr("连接已断开"));
  EXPECT_EQ(tree(b.inbox.path()), (std::set<std::string>{"new", "new/folder"}));
  EXPECT_TRUE(tree(b.records.folder).empty());
}

// ---- Sending

struct sendFixture {
  // A desk with one registered connection whose far end is driven by hand. The source is 8 MiB,
  // which makes 64 full data frames, so a parcel is still being sent when a case steps in after
  // the accept.
  explicit sendFixture(parcelTimes t = {}) : a({}, t) {
    writeFile(source.path() / "big.bin", std::string(8 << 20, 'q'));
    raw = startRaw(a.in, rawNode);
    // deliver needs the peer object of the session, which is looked up by the raw end's id.
    p = registered(a.in.sessions, rawNode.ID);
  }
  // Returns with the offer already read, so the caller's next step is to answer it.
  deliveryPtr send() {
    deliveryPtr d = a.desk->deliver(p, {(source.path() / "big.bin").string()});
    EXPECT_TRUE(d);
    std::string offer = raw.frame();
    EXPECT_EQ(kindOf(offer), kindParcelOffer);
    return d;
  }
  // Reads frames until the end frame; the kinds in order, data collapsed.
  std::vector<frameKind> readToEnd() {
    std::vector<frameKind> kinds;
    for (;;) {
      frameKind k = kindOf(raw.frame());
      // A data frame directly after another is left out. One file therefore reads as entry, data,
      // digest, end, however many chunks it took.
      if (kinds.empty() || k != kindParcelData || kinds.back() != kindParcelData) kinds.push_back(k);
      if (k == kindParcelEnd) return kinds;
    }
  }
  parcelInstance a;
  tempFolder source;
  rawPeer raw;
  peerPtr p;
};

// One way a parcel can go after its offer, played by a callback in the receiver's place.
struct senderCase {
  const char* what;
  std::function<void(sendFixture&, const deliveryPtr&)> receiver;
  parcelStage final;
  // False where the parcel was confirmed or the connection is gone by then.
  bool cancelledFrame;  // the sender tells the receiver it gave up
};

class sending : public ::testing::TestWithParam<senderCase> {};

TEST_P(sending, EndsAsItShould) {
  // The short reply time keeps the two timeout cases quick. It applies to the wait for the answer
  // and again to the wait for the confirmation.
  sendFixture f(parcelTimes{std::chrono::milliseconds(400)});
  deliveryPtr d = f.send();
  ASSERT_TRUE(d);
  EXPECT_TRUE(eventually([&] { return d->stage == parcelStage::awaiting || d->finished; }));
  // 8 << 20 is 8,388,608 bytes, counted before the offer was made.
  EXPECT_EQ(d->total, 8 << 20);
  GetParam().receiver(f, d);
  ASSERT_TRUE(finalIs(d, GetParam().final)) << stageKey(d->stage);
  if (GetParam().cancelledFrame) {
    std::string last;
    // Entries and data queued before the sender gave up may still come first and are skipped.
    do last = f.raw.frame();
    while (kindOf(last) != kindParcelCancelled);
    EXPECT_EQ(last, bare(kindParcelCancelled, d->id));
  }
  // The paths are cleared after the parcel is marked finished, so this may take a moment longer;
  // the link's lock guards them.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(d->link->mu);
    return d->paths.empty();
  }));
}

// Sends the accept and returns at once; the sender takes it up on its own threads, so callers that
// depend on a stage wait for it.
void accept(sendFixture& f, const deliveryPtr& d) {
  f.raw.send(bare(kindParcelAccept, d->id));
}

INSTANTIATE_TEST_SUITE_P(
    parcels, sending,
    ::testing::Values(
        senderCase{"saved",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     // Exactly one file and no other frame kind in between.
                     EXPECT_EQ(f.readToEnd(), (std::vector<frameKind>{kindParcelEntry, kindParcelData,
                                                                      kindParcelDigest, kindParcelEnd}));
                     // The stage changes before the end frame is queued, so it has to hold once
                     // that frame has been read.
                     EXPECT_EQ(d->stage, parcelStage::sent);
                     EXPECT_EQ(d->done, 8 << 20);
                     f.raw.send(bare(kindParcelSaved, d->id));
                   },
                   parcelStage::delivered, false},
        senderCase{"refused",
                   [](sendFixture& f, const deliveryPtr& d) { f.raw.send(bare(kindParcelRefused, d->id)); },
                   parcelStage::declined, true},
        senderCase{"no answer in time", [](sendFixture&, const deliveryPtr&) {}, parcelStage::failed, true},
        senderCase{"cancelled while awaiting",
                   [](sendFixture& f, const deliveryPtr& d) { f.a.desk->cancel(d); }, parcelStage::cancelled,
                   true},
        senderCase{"cancelled while sending",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     // Without this wait the cancel could arrive while the parcel is still
                     // awaiting, which is the case above.
                     ASSERT_TRUE(eventually([&] { return d->stage == parcelStage::sending; }));
                     f.a.desk->cancel(d);
                   },
                   parcelStage::cancelled, true},
        senderCase{"failed at the receiver",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     f.readToEnd();
                     // The end frame is out, but a failed answer still settles the stage as
                     // failed, not unconfirmed. A cancelled frame follows, as the parcel was not
                     // delivered.
                     f.raw.send(bare(kindParcelFailed, d->id));
                   },
                   parcelStage::failed, true},
        senderCase{"a cancel after the end changes nothing",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     f.readToEnd();
                     // Once the end frame is out the receiver may have saved everything, so cancel
                     // leaves the parcel alone and the confirmation below still counts.
                     f.a.desk->cancel(d);
                     EXPECT_EQ(d->stage, parcelStage::sent);
                     f.raw.send(bare(kindParcelSaved, d->id));
                   },
                   parcelStage::delivered, false},
        senderCase{"no confirmation in time",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     // No answer follows, so the 400 ms run out; with the end frame sent, the
                     // outcome is unknown instead of failed.
                     f.readToEnd();
                   },
                   parcelStage::unconfirmed, true},
        senderCase{"the session ends after the end frame",
                   [](sendFixture& f, const deliveryPtr& d) {
                     accept(f, d);
                     f.readToEnd();
                     // The sender cannot tell whether the files were saved, hence unconfirmed. No
                     // cancelled frame is expected, as there is no connection left to carry it.
                     f.raw.c->close();
                   },
                   parcelStage::unconfirmed, false},
        senderCase{"a second accept ends the session",
                   [](sendFixture& f, const deliveryPtr& d) {
                     // One write holds both accepts, so the second follows while the parcel has
                     // barely begun.
                     f.raw.send(bare(kindParcelAccept, d->id) + bare(kindParcelAccept, d->id));
                     EXPECT_TRUE(f.raw.closedByOther());
                   },
                   parcelStage::failed, false},
        senderCase{"saved before the end ends the session",
                   [](sendFixture& f, const deliveryPtr& d) {
                     // The claim of having saved arrives while the data is still going out, before
                     // the parcel has committed.
                     f.raw.send(bare(kindParcelAccept, d->id) + bare(kindParcelSaved, d->id));
                     EXPECT_TRUE(f.raw.closedByOther());
                   },
                   parcelStage::failed, false}),
    [](const auto& info) { return caseName(info.param.what); });

// Shows that the check at the end of a file works: its entry was right when sent, but the size and
// modification time no longer fit afterwards.
TEST(sendingParcels, AFileChangedDuringSendingFailsTheParcel) {
  sendFixture f;
  deliveryPtr d = f.send();
  accept(f, d);
  EXPECT_EQ(kindOf(f.raw.frame()), kindParcelEntry);
  // The frames queued up to here are read; the change lands before the last chunk is read.
  std::ofstream(f.source.path() / "big.bin", std::ios::app) << "more";
  std::string last;
  // Data already read from the file may still arrive. The first other frame has to be the
  // cancelled one, so neither a digest nor an end went out.
  do last = f.raw.frame();
  while (kindOf(last) == kindParcelData);
  EXPECT_EQ(last, bare(kindParcelCancelled, d->id));
  EXPECT_TRUE(finalIs(d, parcelStage::failed));
}

TEST(sendingParcels, ANameWithALineBreakIsRefusedHereNamingIt) {
  sendFixture f;
  writeFile(f.source.path() / "top" / "two\rlines", "x");
  deliveryPtr d = f.a.desk->deliver(f.p, {(f.source.path() / "top").string()});
  ASSERT_TRUE(d);
  ASSERT_TRUE(finalIs(d, parcelStage::failed));
  EXPECT_EQ(d->state(), tr("文件名含换行符，无法发送：%s", "top/two\\rlines"));
  // Nothing was offered: the next parcel's offer is the first frame, on the same session.
  deliveryPtr next = f.send();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, d->id + 1);
  EXPECT_TRUE(f.p->ready);
}

// A slow reader on the far end: every chunk keeps its bytes until it has gone out, whatever the
// sender reads meanwhile, and each is one frame of at most 128 KiB.
TEST(sendingParcels, TheStreamIsByteExactAcrossChunks) {
  sendFixture f;
  // That is 1,577,185 bytes: twelve full frames and a last one of 4,321.
  std::string bytes(12 * 131'072 + 4'321, '\0');  // more chunks than the sender's pool holds
  // With random contents, a chunk overwritten too early or sent out of order cannot pass
  // unnoticed.
  secureRandom(bytes.data(), bytes.size());
  writeFile(f.source.path() / "odd.bin", bytes);
  deliveryPtr d = f.a.desk->deliver(f.p, {(f.source.path() / "odd.bin").string()});
  ASSERT_TRUE(d);
  EXPECT_EQ(f.raw.frame(), offerOf(d->id, static_cast<int64_t>(bytes.size()), 1, "odd.bin"));
  accept(f, d);
  std::string expected = entryOf(d->id, static_cast<int64_t>(bytes.size()), "odd.bin");
  // For the last step substr stops at the end of the string, which gives the short frame.
  for (std::size_t at = 0; at < bytes.size(); at += 131'072)
    expected += parcelFrame(kindParcelData, d->id, bytes.substr(at, 131'072));
  expected += parcelFrame(kindParcelDigest, d->id, digestOf(bytes)) + bare(kindParcelEnd, d->id);
  std::string got;
  while (got.size() < expected.size()) {
    // The pause before each frame lets the sender run ahead, so its queue fills and it has to wait
    // for chunks to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got += f.raw.frame();
  }
  // EXPECT_EQ would print both strings of over a megabyte on a mismatch.
  EXPECT_TRUE(got == expected);
  f.raw.send(bare(kindParcelSaved, d->id));
  EXPECT_TRUE(finalIs(d, parcelStage::delivered));
}

TEST(sendingParcels, EightWaitAndTheNinthIsRefused) {
  sendFixture f;
  std::vector<deliveryPtr> all;
  for (int i = 0; i < 9; ++i) all.push_back(f.a.desk->deliver(f.p, {(f.source.path() / "big.bin").string()}));
  for (const auto& d : all) EXPECT_TRUE(d);
  EXPECT_FALSE(f.a.desk->deliver(f.p, {(f.source.path() / "big.bin").string()}));
  EXPECT_EQ(all.back()->id, 9);
  EXPECT_EQ(all.back()->stage, parcelStage::queued);
  // Waiting ones fail with the session, naming it as the cause; none is left behind.
  f.raw.c->close();
  for (const auto& d : all) {
    EXPECT_TRUE(finalIs(d, parcelStage::failed));
    EXPECT_EQ(d->state(), tr("连接已断开"));
  }
}

TEST(sendingParcels, NothingIsSentWithoutTheCapability) {
  parcelInstance a;
  tempFolder source;
  writeFile(source.path() / "x", "1");
  auto [mine, theirs] = socketPair();
  a.in.sessions.accept(theirs, tailNode("self-id", "self"), rawNode);
  rawPeer raw{mine};
  raw.hello(code, rawNode.ID, "self-id");
  raw.start();
  // The session has to be ready first, or deliver would return null for that reason and the test
  // would prove nothing.
  ASSERT_TRUE(eventually([&] {
    peerPtr p = registered(a.in.sessions, rawNode.ID);
    return p && p->ready;
  }));
  peerPtr p = registered(a.in.sessions, rawNode.ID);
  p->parcels.capable = false;  // as after a hello without the drop marker
  EXPECT_FALSE(a.desk->deliver(p, {(source.path() / "x").string()}));
  // A turned-down parcel must not show up in the task list either.
  EXPECT_EQ(a.desk->intake.size(), 0u);
}

}  // namespace
}  // namespace ferrow
