// Four computers of one tailnet copy in turn while faults come and go: traffic dropped, a process
// held up and continued, one killed and restarted, an adapter taken down. A clipboard reader on
// every display sees each owner change, as clipboard managers do. Once the faults heal, every
// computer shows the last copy, none went back to an older one, and none had a copy written twice.
#include <csignal>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/system/fixture.h"
#include "tests/system/systemtail.h"

namespace ferrow::bed {
namespace {

// The owner changes of one display, read by the test client's watch mode.
class watcher {
 public:
  explicit watcher(computer& c) : client_(must(c.startHelper({FERROW_X11_CLIENT, "watch"}))) {
    reader_ = std::jthread([this] {
      std::string pending;
      char buf[4096];
      for (;;) {
        auto n = client_->readOut(buf, sizeof buf);
        if (!n || *n == 0) return;
        pending.append(buf, *n);
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          std::lock_guard lock(mu_);
          lines_.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
      }
    });
  }
  ~watcher() {
    client_->kill();
    client_->wait();
    client_->closeOut();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::unique_ptr<childProcess> client_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::jthread reader_;
};

class soakTest : public bedTest {
 protected:
  void SetUp() override {
    bedTest::SetUp();
    if (IsSkipped()) return;
    if (program("nft").empty()) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
  }

  // Copies a new text on c; its place in the order of copies is remembered.
  void copyOn(computer& c) {
    std::string text = freshText("soak " + std::to_string(order_.size()) + " from " + c.name);
    must(c.desk().copy(text));
    order_[text] = static_cast<int>(order_.size());
    last_ = text;
  }
  // Copies made in turn on the computers given, spaced like a user switching between them.
  void copiesOn(std::initializer_list<computer*> on, steady::duration gap = 600ms) {
    for (computer* c : on) {
      copyOn(*c);
      std::this_thread::sleep_for(gap);
    }
  }

  systemTailnet tail_;
  std::map<std::string, int> order_;
  std::string last_;
};

// A frame written into a connection whose traffic is dropped waits in the kernel and comes with
// TCP's retransmission after the heal, up to its back-off later, after copies made since: the
// receivers order clips by their stamps, not by their arrival.
TEST_F(soakTest, afterFaultsHealEveryComputerShowsTheLastCopyWrittenOnceAndNeverGoesBack) {
  std::vector<computer*> all;
  for (const char* name : {"a", "b", "c", "d"}) {
    computer* c = must(bed_->add(name, "1234"));
    must(tail_.join(*c));
    all.push_back(c);
  }
  for (computer* c : all) must(c->start());
  for (computer* c : all)
    ASSERT_TRUE(showsSessions(*c, 3, 40s)) << c->name << " shows " << c->sessions().value_or(-1);
  auto [a, b, c, d] = std::tie(*all[0], *all[1], *all[2], *all[3]);
  std::vector<std::unique_ptr<watcher>> watchers;
  for (computer* x : all) watchers.push_back(std::make_unique<watcher>(*x));

  copiesOn({&a, &b, &c, &d, &a, &c});
  // Traffic of one computer dropped for a few seconds, while the others copy.
  must(cutAdapter(c.netns(), "eth0"));
  must(cutAdapter(c.netns(), tailAdapter));
  copiesOn({&a, &b, &d, &a, &b});
  must(mendAdapter(c.netns()));
  copiesOn({&c, &d, &b});
  // One process held up, as a suspended laptop or a debugger would, while the others copy.
  d.signal(SIGSTOP);
  copiesOn({&a, &b, &c, &a, &b, &c, &a, &b}, 1200ms);
  d.signal(SIGCONT);
  copiesOn({&a, &d, &c});
  // One killed and started again.
  b.kill();
  copiesOn({&a, &c});
  must(b.start());
  ASSERT_TRUE(showsSessions(b, 3, 40s)) << "b shows " << b.sessions().value_or(-1);
  copiesOn({&b, &c, &a, &d});
  // An adapter taken down and brought up again.
  ASSERT_TRUE(run({"ip", "-n", a.netns(), "link", "set", "eth0", "down"}).ok());
  copiesOn({&b, &c, &d});
  ASSERT_TRUE(run({"ip", "-n", a.netns(), "link", "set", "eth0", "up"}).ok());
  copiesOn({&d, &b});
  for (computer* x : all)
    EXPECT_TRUE(showsSessions(*x, 3, 40s)) << x->name << " shows " << x->sessions().value_or(-1);
  copyOn(c);
  std::string final = last_;
  for (computer* x : all)
    EXPECT_TRUE(waitFor([&] { return x->desk().paste() == final; }, 10s, 50ms))
        << x->name << " pastes " << x->desk().paste().value_or("(nothing)") << " instead of " << final;
  std::this_thread::sleep_for(3s);

  for (std::size_t i = 0; i < all.size(); ++i) {
    computer& x = *all[i];
    EXPECT_EQ(x.desk().paste(), final) << x.name << " went back after the last copy";
    std::map<std::string, int> seen;
    int newest = -1;
    std::string newestLine;
    for (const auto& line : watchers[i]->lines()) {
      std::istringstream in(line);
      std::string at, owner, text;
      in >> at >> owner;
      std::getline(in >> std::ws, text);
      auto known = order_.find(text);
      if (known == order_.end()) continue;
      EXPECT_EQ(++seen[text], 1) << x.name << " had copy " << known->second << " written again: " << line;
      EXPECT_GE(known->second, newest) << x.name << " went back from " << newestLine << " to " << line;
      if (known->second > newest) {
        newest = known->second;
        newestLine = line;
      }
    }
  }
}

}  // namespace
}  // namespace ferrow::bed
