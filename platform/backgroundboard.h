#pragma once
// A clipboard whose changes are read away from the UI thread. Each change of another application
// is read on a thread of its own, in the order the capture takes it; the change count moves only
// once that content is ready, so the UI thread never waits for an owner, however slow or frozen.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/board.h"

namespace ferrow {

// A source whose pending read can be given up from another thread.
class cancellableSource : public selectionSource {
 public:
  // Any thread: a read under way, and every later one, ends soon as refused.
  virtual void cancel() = 0;
};

// What the capture takes from one change: its types, then the secret hint, the file list, the
// image, else the text. Other types' data is not read.
struct changeContent {
  std::vector<std::string> types;
  std::map<std::string, std::string, std::less<>> data;  // by contract type
  std::vector<std::string> files;
};
changeContent readChange(selectionSource& source, const imageCodec& codec);

// One type of an own write and its bytes.
using clipItem = std::pair<std::string, std::string>;

class backgroundBoard {
 public:
  // ready runs on the reading thread whenever a change of another application is ready (not for
  // the content found at start).
  backgroundBoard(imageCodec codec, std::function<void()> ready);
  ~backgroundBoard();
  backgroundBoard(const backgroundBoard&) = delete;
  backgroundBoard& operator=(const backgroundBoard&) = delete;

  // Any thread: another application changed the clipboard. A read of an earlier change still
  // under way is cancelled. The content there at start is no change: it moves no count.
  void changed(std::shared_ptr<cancellableSource> source, bool atStart = false);
  // UI thread: this app has just published items; the count moves now, and changes of others
  // still being read, which the write replaced, never count.
  void wrote(const std::vector<clipItem>& items);

  // UI thread: the count and the content of its change move together, here.
  std::int64_t changeCount();
  const changeContent& content() {
    changeCount();
    return content_;
  }

 private:
  struct job {
    std::uint64_t epoch = 0;
    bool atStart = false;
    std::shared_ptr<cancellableSource> source;
  };
  void run();

  imageCodec codec_;
  std::function<void()> ready_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::uint64_t epoch_ = 0;  // raised by every change and every own write
  std::optional<job> next_;
  std::shared_ptr<cancellableSource> reading_;
  struct finished {
    std::uint64_t epoch = 0;
    bool atStart = false;
    changeContent content;
  };
  std::optional<finished> done_;

  // UI thread only.
  std::int64_t count_ = 1;
  changeContent content_;

  std::jthread thread_;  // last: started once everything above exists
};

}  // namespace ferrow
