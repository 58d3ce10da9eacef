#pragma once
// The seat's clipboard through a Wayland data-control device (ext-data-control-v1 where the
// compositor has it, else wlr-data-control-unstable-v1), which, unlike wl_data_device, works
// without a focused window. Its own connection and event thread; other threads only make requests.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/backgroundboard.h"
#include "platform/wayland/pipes.h"

struct wl_display;
struct wl_proxy;
struct wl_registry;
struct wl_seat;
struct wl_callback;

namespace ferrow {

class dataControl {
 public:
  // Connects to the compositor at display (a socket name or path; empty: $WAYLAND_DISPLAY).
  // Nothing when no compositor answers there or it offers no data-control; why says which.
  static std::unique_ptr<dataControl> open(const std::string& display, std::string* why = nullptr);
  ~dataControl();
  dataControl(const dataControl&) = delete;
  dataControl& operator=(const dataControl&) = delete;

  // "ext-data-control-v1" or "wlr-data-control-unstable-v1".
  std::string_view protocol() const;

  // Called on the event thread for each selection of another client (nothing of ours, an empty
  // selection too) with a source that reads it; the first call has the selection found at start.
  // Sources must not outlive this object.
  using selectionListener = std::function<void(std::shared_ptr<cancellableSource> source, bool atStart)>;
  // Starts the event thread.
  void start(selectionListener listener);
  // Ends the event thread: no more reports, nothing served. Requests still work.
  void stop();

  // Makes items the selection. published runs before any later selection is reported. False when
  // the compositor is gone.
  bool setSelection(const std::vector<clipItem>& items, const std::function<void()>& published);

 private:
  friend class offerSource;
  struct offer {
    wl_proxy* proxy = nullptr;
    std::vector<std::string> mimes;
  };
  struct own {
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> items;
  };

  dataControl() = default;
  // The read end of a transfer of one type of selection number selection; -1 when that selection
  // is gone.
  int receive(std::uint64_t selection, const std::string& mime);
  void run();
  void wake();
  void report();
  bool connectionBroken();

  // Event handlers, all on the event thread with mu_ held.
  static void onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* self, wl_registry* registry, uint32_t name);
  static void onDataOffer(void* self, wl_proxy* device, wl_proxy* offer);
  static void onSelection(void* self, wl_proxy* device, wl_proxy* offer);
  static void onFinished(void* self, wl_proxy* device);
  static void onPrimarySelection(void* self, wl_proxy* device, wl_proxy* offer);
  static void onOfferType(void* self, wl_proxy* offer, const char* mime);
  static void onSend(void* self, wl_proxy* source, const char* mime, int32_t fd);
  static void onCancelled(void* self, wl_proxy* source);
  static void onSynced(void* self, wl_callback* callback, uint32_t serial);

  std::mutex mu_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  bool ext_ = false;
  bool dead_ = false;
  int wake_ = -1;  // eventfd: stop, or requests to flush

  std::map<wl_proxy*, std::vector<std::string>> introduced_;  // offers before their selection event
  offer current_;
  std::uint64_t selection_ = 0;  // number of current_
  bool reported_ = true;         // current_ went to the listener, or is ours
  bool started_ = false;
  selectionListener listener_;

  std::map<wl_proxy*, own> sources_;  // ours, until cancelled
  wl_proxy* ownSource_ = nullptr;     // the one last published, while it holds the selection
  int unconfirmed_ = 0;               // own writes whose echo may still come

  pipeWriter writer_;
  bool stop_ = false;
  std::jthread thread_;
};

}  // namespace ferrow
