// Unpacking: every archive a package must never be is refused and leaves the folder empty.
#include "update/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testkit.h"
#include "update/client.h"
#include "update/testing/zipwriter.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using testing::zipArchive;
using testing::zipEntry;

// Seven header bytes (one, then three letters, then three more) and 100 of filler make 107. The
// length is given explicitly and must change with the literal.
const std::string elf = std::string(
                            "\x7f"
                            "ELF\x02\x01\x01",
                            7) +
                        std::string(100, 'x');

// A complete valid package that the tests alter. The documents are stored as 0644 although 0600 is
// expected on disk, which shows that the mode comes from the platform's list and not from the
// archive.
std::vector<zipEntry> linuxPackage() {
  return {{"Ferrow/Ferrow", elf + "app"},
          {"Ferrow/FerrowNetwork", elf + "helper"},
          {"Ferrow/QuickStart.html", "<p>hello</p>", S_IFREG | 0644},
          {"Ferrow/使用说明.txt", "说明", S_IFREG | 0644},
          {"Ferrow/NetworkNotices.txt", "notices", S_IFREG | 0644}};
}

// Each test works in its own scratch folder, with the archive beside the "out" folder it is
// unpacked into. Anything that climbs out of "out" therefore lands where a test can look for it.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "out"); }

  result<void> unpack(const std::vector<zipEntry>& entries, std::string_view platform = "linux") {
    // Starts from an empty folder on each call, so one test can unpack many archives; files left
    // by an earlier success would make the exclusive creation in extract fail.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::ofstream(dir / "package.zip", std::ios::binary | std::ios::trunc) << zipArchive(entries);
    return extract(dir / "package.zip", dir / "out", platform);
  }
  bool empty() const { return fs::is_empty(dir / "out"); }

  tempFolder scratch;
  // Initialized from scratch, so it must stay declared after it.
  fs::path dir = scratch.path();
};

TEST_F(Extract, LinuxPackageWithItsModes) {
  ASSERT_TRUE(unpack(linuxPackage()));
  struct {
    const char* name;
    fs::perms mode;
  } want[] = {{"Ferrow/Ferrow", fs::perms::owner_all},
              {"Ferrow/FerrowNetwork", fs::perms::owner_all},
              {"Ferrow/QuickStart.html", fs::perms::owner_read | fs::perms::owner_write},
              {"Ferrow/使用说明.txt", fs::perms::owner_read | fs::perms::owner_write},
              {"Ferrow/NetworkNotices.txt", fs::perms::owner_read | fs::perms::owner_write}};
  for (const auto& w : want) {
    // symlink_status does not follow links, so a link to a regular file would not pass as one.
    auto st = fs::symlink_status(dir / "out" / w.name);
    EXPECT_EQ(st.type(), fs::file_type::regular) << w.name;
    EXPECT_EQ(st.permissions(), w.mode) << w.name;
  }
  // The folder has no entry of its own in the archive; extract creates it with 0700.
  EXPECT_EQ(fs::status(dir / "out" / "Ferrow").permissions(), fs::perms::owner_all);
  std::ifstream in(dir / "out" / "Ferrow" / "Ferrow", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), elf + "app");

  // Documents are optional; deflated entries unpack as well.
  auto minimal = linuxPackage();
  // Keeps the app and the helper, the two files Linux requires.
  minimal.resize(2);
  minimal[1].deflate = true;
  // 107 + 200,000 = 200,107 bytes, more than three times the 65,536-byte read buffer, so the read
  // loop has to run at least four times.
  minimal[1].data = elf + std::string(200'000, 'n');
  EXPECT_TRUE(unpack(minimal));
  EXPECT_EQ(fs::file_size(dir / "out" / "Ferrow" / "FerrowNetwork"), minimal[1].data.size());
}

// Apart from the empty archive, each case changes the valid package in one respect, so a refusal
// can be traced to that change.
TEST_F(Extract, RefusedArchivesLeaveNothing) {
  auto with = [](auto change) {
    auto e = linuxPackage();
    change(e);
    return e;
  };
  // Appends the entry at the end, so the five valid files are already written when it is refused
  // and undo has real work to do. The inner lambda copies x because it outlives this call.
  auto extra = [](zipEntry x) { return [x](std::vector<zipEntry>& e) { e.push_back(x); }; };
  // In the case about what is left of the limit, the app and helper take 110 and 113 bytes,
  // leaving 536,870,689; the third entry declares 536,870,690, one byte too many. The case before
  // it exceeds the whole limit by one byte.
  struct {
    const char* name;
    std::vector<zipEntry> entries;
  } cases[] = {
      {"a name that climbs out", with(extra({"Ferrow/../../evil", "x"}))},
      {"a name that climbs out at once", with(extra({"../Ferrow/Ferrow", elf}))},
      {"an absolute name", with(extra({"/tmp/Ferrow/Ferrow", elf}))},
      {"a symbolic link", with([](auto& e) { e[4].mode = S_IFLNK | 0777, e[4].data = "/etc/passwd"; })},
      {"a link in place of the app", with([](auto& e) { e[0].mode = S_IFLNK | 0777; })},
      {"a directory entry", with(extra({"Ferrow/", "", S_IFDIR | 0755}))},
      {"a fifo", with([](auto& e) { e[2].mode = S_IFIFO | 0644; })},
      {"a duplicate", with(extra({"Ferrow/QuickStart.html", "again"}))},
      {"a duplicate in another letter case", with(extra({"ferrow/ferrow", elf}))},
      {"a name not in clean form", with(extra({"Ferrow//Ferrow", elf}))},
      {"a dot part", with(extra({"Ferrow/./QuickStart.html", "x"}))},
      {"a backslash", with(extra({"Ferrow\\Ferrow", elf}))},
      {"a colon", with(extra({"Ferrow/Quick:Start.html", "x"}))},
      {"a name ending in a dot", with(extra({"Ferrow/Ferrow.", elf}))},
      {"a name ending in a space", with(extra({"Ferrow/Ferrow ", elf}))},
      {"a file not on the list", with(extra({"Ferrow/libevil.so", elf}))},
      {"another platform's file", with(extra({"Ferrow.exe", "MZ"}))},
      {"declared larger than 512 MiB", with([](auto& e) { e[2].declaredSize = archiveBytesMax + 1; })},
      {"larger than what is left of 512 MiB",
       with([](auto& e) { e[2].declaredSize = archiveBytesMax - e[0].data.size() - e[1].data.size() + 1; })},
      {"more data than declared",
       with([](auto& e) { e[4].deflate = true, e[4].declaredSize = e[4].data.size() - 1; })},
      {"a wrong checksum", with([](auto& e) { e[1].crc = testing::crc32(e[1].data) ^ 1; })},
      {"the helper missing", with([](auto& e) { e.erase(e.begin() + 1); })},
      {"the app missing", with([](auto& e) { e.erase(e.begin()); })},
      {"the app without the ELF magic", with([](auto& e) { e[0].data = "#!/bin/sh\nrm -rf ~\n"; })},
      {"the helper without the ELF magic", with([](auto& e) {
         // Three bytes, one short of the magic, so a file that ends inside it is refused too.
         e[1].data =
             "\x7f"
             "EL";
       })},
      {"an empty archive", {}},
  };
  for (const auto& c : cases) {
    auto r = unpack(c.entries);
    ASSERT_FALSE(r) << c.name;
    // The exact text is compared, so a file system error or the incomplete-app error would not
    // pass here.
    EXPECT_EQ(r.err().text, validationFailed) << c.name;
    EXPECT_TRUE(empty()) << c.name;
    // "Ferrow/../../evil" resolved from "out" would end up as "evil" beside it, which the folder
    // check above would miss.
    EXPECT_TRUE(fs::exists(dir / "etc") == false && !fs::exists(dir / "evil")) << c.name;
  }
}

TEST_F(Extract, OtherPlatforms) {
  std::string mz = "MZ" + std::string(50, 'w');
  // Leaves out two of the documents on the Windows list, which are optional there as well.
  std::vector<zipEntry> windows = {
      {"Ferrow.exe", mz}, {"FerrowNetwork.exe", mz}, {"FerrowUpdate.exe", mz}, {"使用说明.txt", "说明"}};
  // The icon is on no fixed list; it is allowed because it lies below the bundle's Contents
  // folder.
  std::vector<zipEntry> macos = {{"Ferrow.app/Contents/Info.plist", "<plist/>"},
                                 {"Ferrow.app/Contents/MacOS/Ferrow", "\xcf\xfa\xed\xfe"},
                                 {"Ferrow.app/Contents/MacOS/FerrowNetwork", "\xcf\xfa\xed\xfe"},
                                 {"Ferrow.app/Contents/Resources/icon.icns", "icns"},
                                 {"QuickStart.html", "<p/>"}};
  EXPECT_TRUE(unpack(windows, "windows"));
  EXPECT_TRUE(unpack(macos, "macos"));
  // The program gets 0700 and other bundle files 0600, whatever the archive says.
  EXPECT_EQ(fs::status(dir / "out" / "Ferrow.app/Contents/MacOS/Ferrow").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "out" / "Ferrow.app/Contents/Info.plist").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // 300 entries are the most.
  auto full = macos;
  // The package starts with 5 entries, so 295 are added to reach exactly archiveEntriesMax.
  for (int i = static_cast<int>(full.size()); i < 300; ++i)
    full.push_back({"Ferrow.app/Contents/Resources/r" + std::to_string(i), "r"});
  EXPECT_TRUE(unpack(full, "macos"));
  auto tooMany = full;
  // An allowed name, so the count of 301 is the sole reason for refusal.
  tooMany.push_back({"Ferrow.app/Contents/Resources/one-more", "r"});

  auto badUpdater = windows;
  // Index 2 is FerrowUpdate.exe; its two magic bytes are swapped.
  badUpdater[2].data = "ZM";
  auto noPlist = macos;
  // Removes Info.plist, which comes first in the list.
  noPlist.erase(noPlist.begin());
  struct {
    const char* name;
    std::vector<zipEntry> entries;
    std::string_view platform;
    // The expected text differs by case, because a macOS bundle with a required file missing
    // reports an incomplete app.
    std::string want;
  } cases[] = {
      {"updater without MZ", badUpdater, "windows", std::string(validationFailed)},
      {"a Windows name inside a folder", {{"bin/Ferrow.exe", mz}}, "windows", std::string(validationFailed)},
      {"301 entries", tooMany, "macos", std::string(validationFailed)},
      {"bundle without Info.plist", noPlist, "macos", "update validation failed: incomplete app"},
      {"a Linux package on macOS", linuxPackage(), "macos", std::string(validationFailed)},
      {"an unknown platform", linuxPackage(), "haiku", std::string(validationFailed)},
  };
  for (const auto& c : cases) {
    auto r = unpack(c.entries, c.platform);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.err().text, c.want) << c.name;
    // Holds for the incomplete-app error as well, so callers can treat both texts as one kind of
    // failure.
    EXPECT_TRUE(isError(r.err(), validationFailed)) << c.name;
    EXPECT_TRUE(empty()) << c.name;
  }
}

TEST_F(Extract, NotAnArchive) {
  std::ofstream(dir / "package.zip") << "not a zip";
  auto r = extract(dir / "package.zip", dir / "out", "linux");
  ASSERT_FALSE(r);
  // A file that cannot be opened as a zip gives the reader's own message rather than a validation
  // failure.
  EXPECT_NE(r.err().text, validationFailed);
  EXPECT_TRUE(empty());
}

}  // namespace
}  // namespace ferrow
