#pragma once
// The clipboard history: a short, memory-only list of what was copied here and what arrived from
// other computers, newest first. Used on the main thread only.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/conn.h"
#include "core/settings.h"
#include "session/peer.h"
#include "wire/frame.h"

namespace ferrow {

using wallTime = std::chrono::system_clock::time_point;

// Limits of the log.
inline constexpr std::size_t historyMaxItems = 20;
inline constexpr std::size_t historyMaxCost = 25'165'824;  // 24 MiB over all entries
inline constexpr std::chrono::seconds historyMaxAge{1800};
// Bookkeeping charged per entry and per path on top of the bytes held.
inline constexpr std::size_t historyEntryCost = 256;
inline constexpr std::size_t historyPathCost = 32;
// Source key of entries copied on this computer.
inline constexpr std::string_view historyLocalId = "@local";

// Ages are measured on the steady clock, so a change of the wall clock neither drops nor keeps
// entries beyond their 30 minutes.
struct historyItem {
  clock::time_point at;
  std::string id;     // historyLocalId, or the ID of the source computer
  std::string label;  // "本机", or the source's display name at that moment
  event e;            // e.src is set only for received file offers, whose validity depends on it
};

// Bytes an entry is charged with.
std::size_t cost(const historyItem& h);
// Young enough, and for a received file offer: its source still ready, allowed to send here, and
// still offering that id.
bool valid(const historyItem& h, const desktopSettings& s, clock::time_point now);

class clipLog {
 public:
  // Records a clip: src is none for local copies. Nothing is recorded while History is off, for
  // clipNone, for a source that may not send here, or for an entry above the cost limit.
  void add(const desktopSettings& s, clock::time_point now, const std::shared_ptr<peer>& src, const clip& x,
           int64_t version);
  // Keeps only the entries valid at now.
  void prune(const desktopSettings& s, clock::time_point now);
  void clear() { items_.clear(); }
  const std::vector<historyItem>& items() const { return items_; }

 private:
  std::vector<historyItem> items_;
};

// One line describing a clip: the start of a text on one line, the size of an image, the first
// file's name, or the number of offered items.
std::string historyTitle(const clip& x);

}  // namespace ferrow
