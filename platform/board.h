#pragma once
// One read of a clipboard change as the capture logic sees it, in pasteboard types. The offered
// targets are read once, each target's bytes at most once, and once the owner has let a request
// time out nothing more is asked: an unresponsive owner costs the read one wait.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct readResult {
  enum status { ok, refused, timedOut, tooLarge, cancelled };
  status state = refused;
  std::string bytes;
};

// Where a change's content comes from: another client over X11 or Wayland, this app's own
// content, or Qt's own view of the clipboard (other platforms).
class selectionSource {
 public:
  virtual ~selectionSource() = default;
  // The offered MIME types; none when the owner did not answer in time.
  virtual std::optional<std::vector<std::string>> targets() = 0;
  virtual readResult read(const std::string& target, std::size_t limit) = 0;
};

struct imageCodec {
  std::function<bool(std::string_view mime)> decodes;
  // PNG bytes of a decodable image; empty when it does not decode.
  std::function<std::string(std::string_view bytes)> toPNG;
};

// MIME types of the three text forms, in the order they are read.
inline constexpr const char* textTargets[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
inline constexpr const char* uriListTarget = "text/uri-list";
inline constexpr const char* gnomeFilesTarget = "x-special/gnome-copied-files";
inline constexpr const char* kdeCutTarget = "application/x-kde-cutselection";
inline constexpr const char* passwordHintTargets[] = {"x-kde-passwordManagerHint",
                                                      "text/x-kde-passwordManagerHint"};

class board {
 public:
  board(selectionSource& source, imageCodec codec) : source_(source), codec_(std::move(codec)) {}

  const std::vector<std::string>& types();
  std::string data(std::string_view type);
  std::vector<std::string> fileURLs();
  // A request went unanswered (or was cancelled): nothing more is asked.
  bool stalled() const { return stalled_; }

 private:
  bool offered(std::string_view target) const;
  const readResult& read(const std::string& target);
  void load();

  selectionSource& source_;
  imageCodec codec_;
  bool loaded_ = false;
  bool stalled_ = false;
  std::vector<std::string> targets_;
  std::vector<std::string> types_;
  std::string textTarget_;   // the text form read
  std::string imageTarget_;  // the non-PNG image read
  std::map<std::string, readResult, std::less<>> reads_;
};

}  // namespace ferrow
