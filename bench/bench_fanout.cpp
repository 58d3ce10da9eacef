// One copy on the first of 4, 8 and 16 computers of the system bed until it is on the clipboards
// of all the others, each paired with the first and running the real Ferrow on its own desktop. A watcher
// per desktop sees each clipboard change as the X server reports it (XFixes) and reads the new
// text at once, so the figure holds no polling interval.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bedmain.h"
#include "bench/figures.h"
#include "tests/system/bed.h"
#include "tests/system/tailnet.h"
#include "tests/system/user.h"

namespace ferrow::bed {
namespace {

constexpr int groups[] = {4, 8, 16};  // computers, the first of them copying
constexpr int warmUp = 5;
constexpr int copies = 40;
constexpr auto arrival = 5s;
// Between copies, as a user copies: each one has settled everywhere before the next.
constexpr auto copyGap = 150ms;

using bench::ms;
using bench::percentile;

template <class T>
using owned = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
owned<T> own(T* p) {
  return owned<T>(p, &std::free);
}

// When each text first showed on one desktop's clipboard.
class clipboardWatch {
 public:
  explicit clipboardWatch(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    property_ = atom("FERROW_BENCH");
    auto version = own(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 5, 0), nullptr));
    if (!version) return;
    xfixesEvent_ = xcb_get_extension_data(conn_, &xcb_xfixes_id)->first_event;
    xcb_xfixes_select_selection_input(conn_, window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(conn_);
    ok_ = true;
    thread_ = std::jthread([this] { run(); });
  }
  ~clipboardWatch() {
    if (thread_.joinable()) {
      // A message to our own window wakes the waiting thread, which then ends.
      xcb_client_message_event_t bye{};
      bye.response_type = XCB_CLIENT_MESSAGE;
      bye.format = 32;
      bye.window = window_;
      bye.type = property_;
      xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&bye));
      xcb_flush(conn_);
      thread_.join();
    }
    if (conn_) xcb_disconnect(conn_);
  }
  clipboardWatch(const clipboardWatch&) = delete;
  clipboardWatch& operator=(const clipboardWatch&) = delete;

  bool ok() const { return ok_; }
  // When the text first showed; false when it did not show within the time.
  bool waitFor(const std::string& text, steady::time_point until, steady::time_point& when) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, until, [&] { return seen_.count(text) != 0; })) return false;
    when = seen_[text];
    return true;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto r = own(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  void run() {
    steady::time_point changed{};
    while (auto* raw = xcb_wait_for_event(conn_)) {
      auto e = own(raw);
      uint8_t type = e->response_type & 0x7f;
      if (type == XCB_CLIENT_MESSAGE) return;
      if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        changed = steady::now();
        xcb_convert_selection(conn_, window_, clipboard_, utf8_, property_, XCB_CURRENT_TIME);
        xcb_flush(conn_);
      } else if (type == XCB_SELECTION_NOTIFY) {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e.get());
        if (n->property == XCB_ATOM_NONE) continue;
        auto r = own(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr));
        if (!r || r->type == atom("INCR")) continue;  // the bench's texts are short
        std::string text(static_cast<const char*>(xcb_get_property_value(r.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
        std::lock_guard lock(mu_);
        seen_.emplace(std::move(text), changed);
        cv_.notify_all();
      }
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, utf8_ = 0, property_ = 0;
  uint8_t xfixesEvent_ = 0;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, steady::time_point> seen_;  // guarded by mu_
  std::jthread thread_;
};

int fail(const std::string& why) {
  std::fprintf(stderr, "bench_fanout: %s\n", why.c_str());
  return 1;
}

// The add-device dialog from the connections page, whose button stays while sessions run (the
// overview's gives way to the buttons for sending once one does).
result<void> openAddDeviceFromConnections(computer& c) {
  if (c.hasWindow(addDeviceTitle)) return {};
  if (auto r = openTab(c, connectionsTab); !r) return r.err();
  if (!waitFor([&] { return c.press(addDeviceButton); }, 3s))
    return error{c.name + ": the connections page shows no button \"" + std::string(addDeviceButton) +
                     "\":" + shownControls(c),
                 {},
                 {}};
  if (!c.waitWindow(addDeviceTitle, 5s))
    return error{c.name + ": the add-device dialog did not open", {}, {}};
  return {};
}

// The first computer, already paired with as many, dials each other one by address; both users
// compare and allow.
result<void> pairAll(computer& first, const std::vector<computer*>& others, int paired) {
  for (computer* other : others) {
    if (auto r = openAddDeviceFromConnections(first); !r) return r.err();
    if (auto r = dialAddress(first, other->ip); !r) return r.err();
    auto a = shownCode(first, 15s), b = shownCode(*other, 15s);
    if (!a) return a.err();
    if (!b) return b.err();
    if (auto r = answer(*other, allowButton); !r) return r.err();
    if (auto r = answer(first, allowButton); !r) return r.err();
    ++paired;
    if (!showsSessions(first, paired, 15s) || !showsSessions(*other, 1, 15s))
      return error{other->name + ": no session after pairing", {}, {}};
  }
  return {};
}

// Copies on the first computer until each reaches the others: the p50 and p95 until the last of
// them has it, and the p95 of every arrival.
int measureGroup(const std::vector<computer*>& all) {
  std::vector<std::unique_ptr<clipboardWatch>> watches;
  for (computer* c : all) {
    watches.push_back(std::make_unique<clipboardWatch>(c->desk().display()));
    if (!watches.back()->ok()) return fail(c->name + ": cannot watch its clipboard");
  }
  computer& first = *all.front();
  double load = bench::loadAverage();
  std::vector<double> whole, each;  // until the last of the others; every arrival
  for (int i = 0; i < warmUp + copies; ++i) {
    std::string text = freshText("fan-out");
    if (auto r = first.desk().copy(text); !r) return fail(r.err().text);
    steady::time_point copied, until = steady::now() + arrival;
    if (!watches[0]->waitFor(text, until, copied)) return fail("the copy did not show on " + first.name);
    double last = 0;
    for (std::size_t k = 1; k < watches.size(); ++k) {
      steady::time_point got;
      if (!watches[k]->waitFor(text, until, got)) return fail("the copy did not reach " + all[k]->name);
      double t = ms(got - copied);
      last = std::max(last, t);
      if (i >= warmUp) each.push_back(t);
    }
    if (i >= warmUp) whole.push_back(last);
    std::this_thread::sleep_for(copyGap);
  }
  std::sort(whole.begin(), whole.end());
  std::sort(each.begin(), each.end());
  auto print = [&](const char* what, double value) {
    std::printf("figure fanout_%zu_%s %.1f ms (%d copies, load %.1f)\n", all.size(), what, value, copies,
                load);
  };
  print("p50_ms", percentile(whole, 50));
  print("p95_ms", percentile(whole, 95));
  print("each_p95_ms", percentile(each, 95));
  std::fflush(stdout);
  return 0;
}

// The group grows to each size in turn, the first computer pairing with the new ones.
int measure() {
  auto bed = testBed::make(FERROW_APP);
  if (!bed) return fail(bed.err().text);
  std::vector<computer*> all;
  for (int size : groups) {
    std::vector<computer*> added;
    while (static_cast<int>(all.size()) < size) {
      auto c = (*bed)->add(std::string(1, static_cast<char>('a' + all.size())), "1234");
      if (!c) return fail(c.err().text);
      if (auto r = (*c)->start(); !r) return fail(r.err().text);
      all.push_back(*c);
      if (all.size() > 1) added.push_back(*c);
    }
    if (auto r = pairAll(*all.front(), added, static_cast<int>(all.size() - 1 - added.size())); !r)
      return fail(r.err().text);
    // Closing the dialog leaves the sessions as they are.
    (void)all.front()->press(cancelButton, addDeviceTitle);
    if (int rc = measureGroup(all)) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace ferrow::bed

int main(int argc, char** argv) {
  return ferrow::bench::bedMain(argc, argv, "bench_fanout", ferrow::bed::measure);
}
