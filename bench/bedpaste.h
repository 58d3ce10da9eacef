#pragma once
// A file pasted between two computers of the system bed as a user pastes it: copied in a file
// manager on one, Ctrl+V in a file manager on the other, timed from the press that took until the
// file lies whole in its folder.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/system/filemanager.h"
#include "tests/system/user.h"

namespace ferrow::bench {

using namespace std::chrono_literals;

struct bedPasted {
  double seconds = 0;
  bool lanes = false;  // the receiver's file status line named the two lanes (" ×2") on the way
};

// Pastes file from from into dest on to (emptied first); an error says what did not happen.
inline result<bedPasted> pasteOnBed(bed::computer& from, bed::computer& to, const std::filesystem::path& file,
                                    const std::filesystem::path& dest) {
  namespace fs = std::filesystem;
  fs::remove_all(dest);
  fs::create_directories(dest);
  if (auto r = from.desk().copy(bed::uriList({file}), "text/uri-list"); !r) return r.err();
  auto nautilus = bed::nautilusInFront(to, dest);
  if (!nautilus) return nautilus.err();
  auto pressed = bed::pasteWithCtrlV(to, dest, 30s);
  if (!pressed) return error{"nothing arrived after Ctrl+V", {}, {}};
  // The screen is read beside the clock: a look through the screen reader takes longer than the
  // steps of the finish that the file's size is watched for.
  std::atomic<bool> done{false}, lanes{false};
  std::jthread look([&] {
    while (!done && !lanes) {
      for (const auto& x : to.controls())
        if (x.role == "label" && x.name.find(" ×2") != std::string::npos) lanes = true;
      std::this_thread::sleep_for(200ms);
    }
  });
  fs::path arrived = dest / file.filename();
  auto size = fs::file_size(file);
  std::error_code ec;
  bool whole = bed::waitFor(
      [&] {
        std::size_t items = 0;
        for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
          ++items;
        return items == 1 && fs::file_size(arrived, ec) == size && !ec;
      },
      900s, 2ms);
  auto end = bed::steady::now();
  done = true;
  look.join();
  if (!whole) return error{"the paste did not finish: " + to.log(), {}, {}};
  return bedPasted{std::chrono::duration<double>(end - *pressed).count(), lanes.load()};
}

}  // namespace ferrow::bench
