// Big copies on a desktop where another program reads every copy the moment it is made, as
// clipboard managers do: owners that hand big contents over incrementally serve one reader at a
// time, so Ferrow's read meets an owner still busy with the other reader.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "tests/system/fixture.h"

namespace ferrow::bed {
namespace {

constexpr std::size_t MiB = 1 << 20;
// The largest text a clip may carry; images of 50 MiB may travel.
constexpr std::size_t textLimit = 16 * MiB;

// Which program owns the copy on A.
enum class owner { xclip, serial };

struct bigCase {
  owner by;
  bool image;
  std::size_t size;  // at least this many bytes
};

std::string name(const bigCase& c) {
  return std::string(c.by == owner::xclip ? "xclip " : "own owner ") + (c.image ? "PNG " : "text ") +
         std::to_string(c.size / MiB) + " MiB";
}

// Printable text of that size that no earlier copy of the run used.
std::string bigText(std::size_t size) {
  std::string text = freshText("big");
  std::mt19937 random(static_cast<unsigned>(size));
  while (text.size() < size) text += static_cast<char>('!' + random() % 94);
  return text;
}

// A PNG of random pixels, which compress to nothing: about three bytes a pixel.
std::string bigPNG(testBed& bed, std::size_t size, int seed) {
  auto side = static_cast<int>(std::sqrt(static_cast<double>(size) / 3)) + 16;
  auto file = bed.dir() / ("noise-" + std::to_string(seed) + ".png");
  std::string geometry = std::to_string(side) + "x" + std::to_string(side);
  ran r = run({"convert", "-seed", std::to_string(seed), "-size", geometry, "xc:", "+noise", "Random",
               "PNG24:" + file.string()});
  if (!r.ok()) throw std::runtime_error("convert: " + r.out);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the clipboard of c holds exactly these bytes of the type within the time.
bool holds(computer& c, const std::string& type, const std::string& bytes, steady::duration within) {
  return waitFor(
      [&] {
        auto t = c.desk().types();
        if (std::find(t.begin(), t.end(), type) == t.end()) return false;
        auto got = c.desk().paste(type, 30s);
        return got && *got == bytes;
      },
      within, 200ms);
}

bool shows(const computer& c, const std::string& text) {
  for (const auto& x : c.controls())
    if (x.showing && x.name.find(text) != std::string::npos) return true;
  return false;
}

class bigCopies : public bedTest {
 protected:
  // Texts and PNGs of 1, 4 and 50 MiB copied on A by, each on B's clipboard byte for byte; the
  // text above the limit refused on A with the app's message.
  void copyAll(owner by) {
    computer& a = started("a");
    computer& b = started("b");
    must(pair(a, b));
    // The other readers on A, one for each kind of content.
    auto textReader = must(a.startHelper({FERROW_X11_CLIENT, "watch", "UTF8_STRING"}));
    auto imageReader = must(a.startHelper({FERROW_X11_CLIENT, "watch", "image/png"}));
    int seed = 0;
    for (bool image : {false, true})
      for (std::size_t size : {1 * MiB, 4 * MiB, 50 * MiB}) {
        bigCase c{by, image, size};
        SCOPED_TRACE(name(c));
        copyOne(a, b, c, ++seed);
      }
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());
  }

  void copyOne(computer& a, computer& b, const bigCase& c, int seed) {
    std::string type = c.image ? "image/png" : "UTF8_STRING";
    std::string bytes = c.image ? bigPNG(*bed_, c.size, seed) : bigText(c.size);
    std::unique_ptr<childProcess> ownOwner;
    if (c.by == owner::xclip) {
      must(a.desk().copy(bytes, type));
    } else {
      auto file = bed_->dir() / "copied";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      // 64 KiB chunks, as toolkits send; the first reader served waits 6 s in all, past the
      // deadline of a read that waits behind it.
      ownOwner =
          must(a.startHelper({FERROW_X11_CLIENT, "serial", "65536", "6000", type + "=@" + file.string()}));
    }
    if (!c.image && c.size > textLimit) {
      EXPECT_TRUE(waitFor([&] { return shows(a, "复制的文字超过 16 MiB，未发送"); }, 20s))
          << shownControls(a);
      EXPECT_FALSE(holds(b, type, bytes, 2s));
    } else {
      // Three tries 2 s apart, each up to its deadline, then the way between the two computers.
      EXPECT_TRUE(holds(b, type, bytes, 60s))
          << "B's clipboard offers " << ::testing::PrintToString(b.desk().types());
    }
  }
};

TEST_F(bigCopies, fromXclipArriveWhileAnotherProgramReadsThemToo) {
  copyAll(owner::xclip);
}

TEST_F(bigCopies, fromAnOwnerServingOneReaderAtATimeArriveWhileAnotherReadsThemToo) {
  copyAll(owner::serial);
}

}  // namespace
}  // namespace ferrow::bed
