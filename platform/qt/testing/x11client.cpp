// A small X11 client for the desktop tests, playing the other applications:
//   own TARGET=VALUE...   takes the CLIPBOARD and offers those targets ("@file" reads a file)
//   frozen                takes the CLIPBOARD and never answers
//   late TARGET=VALUE...  like own, but offers nothing at the first TARGETS request (an
//                         application that fills the clipboard after taking it)
//   trickle MS TARGET=VALUE...
//                         like own, but sends each value incrementally (INCR) in 1000-byte
//                         chunks, MS milliseconds apart
//   stall MS TARGET=VALUE...
//                         like own, but leaves every data request unanswered for MS milliseconds
//                         after the first one (an owner busy serving another reader)
//   serial CHUNK SLOWMS TARGET=VALUE...
//                         like own, but a value above CHUNK bytes goes incrementally in CHUNK-byte
//                         chunks, one transfer at a time: data requests that come meanwhile wait
//                         for it (an owner serving one reader while another asks); the first
//                         transfer is spread over SLOWMS milliseconds. A reader that stops taking
//                         chunks for 3 s is given up.
//   watch TARGET          reads TARGET whole (also incrementally) whenever the CLIPBOARD changes
//                         owner, as clipboard managers and other readers do
//   grab MASK KEY         grabs KEY (a lower-case letter) with the X modifier MASK on the root window
//   window [--gtk ID] [--kde FILE] [--class INSTANCE,CLASS] [--object-path PATH]
//                         makes a window with those properties the active window
//   watch                 prints a line "MS OWNER TEXT" for every change of the CLIPBOARD owner
//                         (MS: CLOCK_MONOTONIC milliseconds, one clock for every display), with
//                         the UTF8_STRING it then reads, as a clipboard manager reads every copy:
//                         "?" when a newer change came before the answer, "-" when none came
// Prints "ready" (or "taken" when a grab is held elsewhere) once in place, then runs until killed
// (own: until another client takes the selection).
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <xcb/xcb_keysyms.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

xcb_connection_t* conn;
xcb_screen_t* screen;

xcb_atom_t atom(const std::string& name) {
  auto* r = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

xcb_window_t makeWindow() {
  xcb_window_t w = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  return w;
}

void setProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format, const void* data,
                 uint32_t units) {
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, property, type, format, units, data);
}

enum class answers { all, none, lateTargets, trickle, stall };

// An incremental transfer under way to one requestor's property.
struct transfer {
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0;
  xcb_atom_t type = 0;
  std::string value;
  std::size_t sent = 0;
  bool done = false;
};

// The TARGET=VALUE arguments from first on; none when one is malformed.
std::optional<std::map<xcb_atom_t, std::string>> readOffers(int argc, char** argv, int first) {
  std::map<xcb_atom_t, std::string> offers;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string value = arg.substr(eq + 1);
    if (value.starts_with('@')) {
      std::ifstream in(value.substr(1), std::ios::binary);
      value.assign(std::istreambuf_iterator<char>(in), {});
    }
    offers[atom(arg.substr(0, eq))] = value;
  }
  return offers;
}

void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = r.time;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.property = property;
  xcb_send_event(conn, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(conn);
}

long long nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

int own(int argc, char** argv, answers mode) {
  int first = 2, gapMs = 0;
  if (mode == answers::trickle || mode == answers::stall) {
    if (argc < 3) return 2;
    gapMs = std::atoi(argv[2]);
    first = 3;
  }
  auto parsed = readOffers(argc, argv, first);
  if (!parsed) return 2;
  auto& offers = *parsed;
  xcb_window_t w = makeWindow();
  xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR");
  xcb_set_selection_owner(conn, w, clipboard, XCB_CURRENT_TIME);
  xcb_flush(conn);
  say("ready");
  int targetRequests = 0;
  std::vector<transfer> transfers;
  timespec firstData{};
  auto msSinceFirstData = [&] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (firstData.tv_sec == 0 && firstData.tv_nsec == 0) firstData = now;
    return (now.tv_sec - firstData.tv_sec) * 1000 + (now.tv_nsec - firstData.tv_nsec) / 1'000'000;
  };
  while (auto* e = xcb_wait_for_event(conn)) {
    uint8_t type = e->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR && mode != answers::trickle) {
      std::free(e);
      return 0;
    }
    if (type == XCB_PROPERTY_NOTIFY) {
      // The requestor took a chunk: the next one, an empty one to end, then nothing.
      auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
      for (auto& t : transfers)
        if (!t.done && t.requestor == n->window && t.property == n->atom && n->state == XCB_PROPERTY_DELETE) {
          usleep(static_cast<useconds_t>(gapMs) * 1000);
          std::size_t size = std::min<std::size_t>(1000, t.value.size() - t.sent);
          setProperty(t.requestor, t.property, t.type, 8, t.value.data() + t.sent,
                      static_cast<uint32_t>(size));
          t.sent += size;
          t.done = size == 0;
          xcb_flush(conn);
        }
    }
    if (type == XCB_SELECTION_REQUEST && mode != answers::none) {
      auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
      if (mode == answers::stall && r->target != targets && msSinceFirstData() < gapMs) {
        std::free(e);
        continue;
      }
      xcb_atom_t property = r->property == XCB_ATOM_NONE ? r->target : r->property;
      if (r->target == targets) {
        std::vector<xcb_atom_t> list{targets};
        if (mode != answers::lateTargets || targetRequests++ > 0)
          for (const auto& [a, v] : offers) list.push_back(a);
        setProperty(r->requestor, property, XCB_ATOM_ATOM, 32, list.data(),
                    static_cast<uint32_t>(list.size()));
      } else if (auto it = offers.find(r->target); it != offers.end() && mode == answers::trickle) {
        uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn, r->requestor, XCB_CW_EVENT_MASK, &events);
        auto size = static_cast<uint32_t>(it->second.size());
        setProperty(r->requestor, property, incr, 32, &size, 1);
        transfers.push_back({r->requestor, property, r->target, it->second, 0, false});
      } else if (it != offers.end()) {
        setProperty(r->requestor, property, r->target, 8, it->second.data(),
                    static_cast<uint32_t>(it->second.size()));
      } else {
        property = XCB_ATOM_NONE;
      }
      notify(*r, property);
    }
    std::free(e);
  }
  return 0;
}

int serial(int argc, char** argv) {
  if (argc < 4) return 2;
  std::size_t chunk = std::strtoul(argv[2], nullptr, 10);
  long long slowMs = std::atoll(argv[3]);
  auto parsed = readOffers(argc, argv, 4);
  if (!parsed || chunk == 0) return 2;
  auto& offers = *parsed;
  xcb_window_t w = makeWindow();
  xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR");
  xcb_set_selection_owner(conn, w, clipboard, XCB_CURRENT_TIME);
  xcb_flush(conn);
  say("ready");

  std::deque<xcb_selection_request_event_t> waiting;
  std::optional<transfer> current;
  long long gapMs = -1, lastTaken = 0;  // gapMs < 0: the first transfer has not started
  auto startNext = [&] {
    while (!current && !waiting.empty()) {
      auto r = waiting.front();
      waiting.pop_front();
      xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
      const std::string& value = offers[r.target];
      uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(conn, r.requestor, XCB_CW_EVENT_MASK, &events);
      auto size = static_cast<uint32_t>(value.size());
      setProperty(r.requestor, property, incr, 32, &size, 1);
      notify(r, property);
      current = transfer{r.requestor, property, r.target, value, 0, false};
      lastTaken = nowMs();
      auto chunks = static_cast<long long>((value.size() + chunk - 1) / chunk);
      gapMs = gapMs < 0 ? slowMs / chunks : 0;
    }
  };
  int fd = xcb_get_file_descriptor(conn);
  for (;;) {
    auto* e = xcb_poll_for_event(conn);
    if (!e) {
      if (xcb_connection_has_error(conn)) return 1;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 200);
      if (current && nowMs() - lastTaken > 3000) {
        current.reset();
        startNext();
      }
      continue;
    }
    uint8_t type = e->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR) {
      std::free(e);
      return 0;
    }
    if (type == XCB_PROPERTY_NOTIFY && current) {
      auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
      transfer& t = *current;
      if (t.requestor == n->window && t.property == n->atom && n->state == XCB_PROPERTY_DELETE) {
        usleep(static_cast<useconds_t>(gapMs) * 1000);
        std::size_t size = std::min(chunk, t.value.size() - t.sent);
        setProperty(t.requestor, t.property, t.type, 8, t.value.data() + t.sent, static_cast<uint32_t>(size));
        t.sent += size;
        xcb_flush(conn);
        lastTaken = nowMs();
        if (size == 0) {
          current.reset();
          startNext();
        }
      }
    }
    if (type == XCB_SELECTION_REQUEST) {
      auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
      auto it = offers.find(r.target);
      if (r.target == targets) {
        std::vector<xcb_atom_t> list{targets};
        for (const auto& [a, v] : offers) list.push_back(a);
        setProperty(r.requestor, property, XCB_ATOM_ATOM, 32, list.data(),
                    static_cast<uint32_t>(list.size()));
        notify(r, property);
      } else if (it == offers.end()) {
        notify(r, XCB_ATOM_NONE);
      } else if (it->second.size() <= chunk) {
        setProperty(r.requestor, property, r.target, 8, it->second.data(),
                    static_cast<uint32_t>(it->second.size()));
        notify(r, property);
      } else {
        waiting.push_back(r);
        startNext();
      }
    }
    std::free(e);
  }
}

// Takes the whole value of the answered property, chunk after chunk when it comes incrementally.
void takeAll(xcb_window_t w, xcb_atom_t property, xcb_atom_t incr) {
  auto take = [&](bool& empty) -> xcb_atom_t {
    auto* r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr);
    if (!r) return XCB_ATOM_NONE;
    xcb_atom_t type = r->type;
    empty = xcb_get_property_value_length(r) == 0;
    std::free(r);
    xcb_flush(conn);
    return type;
  };
  bool empty = false;
  if (take(empty) != incr) return;
  long long since = nowMs();
  while (nowMs() - since < 10'000) {
    auto* e = xcb_wait_for_event(conn);
    if (!e) return;
    auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
    bool chunk = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && n->window == w && n->atom == property &&
                 n->state == XCB_PROPERTY_NEW_VALUE;
    std::free(e);
    if (!chunk) continue;
    take(empty);
    if (empty) return;
  }
}

int watch(char** argv) {
  xcb_window_t w = makeWindow();
  uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &events);
  xcb_atom_t clipboard = atom("CLIPBOARD"), target = atom(argv[2]), property = atom("FERROW_WATCH"),
             incr = atom("INCR");
  auto* version = xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 5, 0), nullptr);
  if (!version) return 1;
  std::free(version);
  uint8_t xfixes = xcb_get_extension_data(conn, &xcb_xfixes_id)->first_event;
  xcb_xfixes_select_selection_input(conn, w, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(conn);
  say("ready");
  while (auto* e = xcb_wait_for_event(conn)) {
    uint8_t type = e->response_type & 0x7f;
    if (type == xfixes + XCB_XFIXES_SELECTION_NOTIFY) {
      xcb_delete_property(conn, w, property);
      xcb_convert_selection(conn, w, clipboard, target, property, XCB_CURRENT_TIME);
      xcb_flush(conn);
    } else if (type == XCB_SELECTION_NOTIFY) {
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
      if (n->property != XCB_ATOM_NONE) takeAll(w, property, incr);
    }
    std::free(e);
  }
  return 0;
}

int grab(char** argv) {
  auto mask = static_cast<uint16_t>(std::atoi(argv[2]));
  auto* syms = xcb_key_symbols_alloc(conn);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, static_cast<unsigned char>(argv[3][0]));
  if (!codes || !codes[0]) return 2;
  auto cookie =
      xcb_grab_key_checked(conn, 0, screen->root, mask, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  auto* err = xcb_request_check(conn, cookie);
  say(err ? "taken" : "ready");
  for (;;) pause();
}

int window(int argc, char** argv) {
  xcb_window_t w = makeWindow();
  xcb_atom_t utf8 = atom("UTF8_STRING");
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--class") {
      value[value.find(',')] = '\0';
      value += '\0';
      setProperty(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, value.data(),
                  static_cast<uint32_t>(value.size()));
    } else {
      const char* name = flag == "--gtk"           ? "_GTK_APPLICATION_ID"
                         : flag == "--kde"         ? "_KDE_NET_WM_DESKTOP_FILE"
                         : flag == "--object-path" ? "_GTK_WINDOW_OBJECT_PATH"
                                                   : nullptr;
      if (!name) return 2;
      setProperty(w, atom(name), utf8, 8, value.data(), static_cast<uint32_t>(value.size()));
    }
  }
  setProperty(screen->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, &w, 1);
  xcb_flush(conn);
  say("ready");
  for (;;) pause();
}

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int watch() {
  auto* version = xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 5, 0), nullptr);
  if (!version) return 1;
  std::free(version);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn, &xcb_xfixes_id);
  xcb_window_t w = makeWindow();
  xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), into = atom("FERROW_WATCH");
  xcb_xfixes_select_selection_input(conn, w, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(conn);
  say("ready");
  struct change {
    long long at = 0;
    xcb_window_t owner = XCB_WINDOW_NONE;
    bool printed = true;
  };
  // The latest change, and which change the one request that may be out was asked for.
  change last;
  int changes = 0, askedFor = -1;
  auto print = [](change& c, const std::string& text) {
    std::printf("%lld %u %s\n", c.at, c.owner, text.c_str());
    std::fflush(stdout);
    c.printed = true;
  };
  auto ask = [&](xcb_timestamp_t time) {
    xcb_convert_selection(conn, w, clipboard, utf8, into, time);
    xcb_flush(conn);
    askedFor = changes;
  };
  xcb_timestamp_t lastTime = XCB_CURRENT_TIME;
  while (auto* e = xcb_wait_for_event(conn)) {
    uint8_t type = e->response_type & 0x7f;
    if (type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
      if (!last.printed) print(last, "?");
      last = change{monotonicMs(), n->owner, false};
      ++changes;
      lastTime = n->timestamp;
      if (n->owner == XCB_WINDOW_NONE)
        print(last, "-");
      else if (askedFor < 0)
        ask(lastTime);
    } else if (type == XCB_SELECTION_NOTIFY) {
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
      bool current = askedFor == changes;
      askedFor = -1;
      std::string text = "-";
      if (n->property != XCB_ATOM_NONE) {
        auto* r = xcb_get_property_reply(
            conn, xcb_get_property(conn, 1, w, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
        if (r && r->type == utf8) {
          text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<std::size_t>(xcb_get_property_value_length(r)));
          std::replace(text.begin(), text.end(), '\n', ' ');
        }
        std::free(r);
      }
      // An answer asked for an earlier change may hold either content: the latest is asked again.
      if (current)
        print(last, text);
      else if (!last.printed)
        ask(lastTime);
    }
    std::free(e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 1;
  screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  std::string mode = argv[1];
  if (mode == "own") return own(argc, argv, answers::all);
  if (mode == "frozen") return own(argc, argv, answers::none);
  if (mode == "late") return own(argc, argv, answers::lateTargets);
  if (mode == "trickle") return own(argc, argv, answers::trickle);
  if (mode == "stall") return own(argc, argv, answers::stall);
  if (mode == "serial") return serial(argc, argv);
  if (mode == "watch" && argc == 3) return watch(argv);
  if (mode == "grab" && argc == 4) return grab(argv);
  if (mode == "window") return window(argc, argv);
  if (mode == "watch") return watch();
  return 2;
}
