#pragma once
// Staging of received files: every incoming transfer writes into a hidden folder inside its
// destination, registered in the Partial folder so that a crash leaves nothing behind, and moves
// each finished top-level item into place with a rename that never replaces anything.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrow {

// Every staging folder's name begins with this; recovery deletes nothing else.
inline constexpr std::string_view stagingPrefix = ".quelmo-part-";
// Inside a staging folder: the token that ties it to its record.
inline constexpr std::string_view ownerMarker = ".qm-owner";
inline constexpr std::string_view partialFolderName = "Partial";
inline constexpr std::size_t tokenSize = 16;  // random bytes, written as 32 hexadecimal digits

// The Partial folder of one instance: empty until recoverStaging sets it at start, never changed
// afterwards, so transfers on any thread read it without a lock.
struct partialRecords {
  std::filesystem::path folder;
};

// Sets the Partial folder (configuration folder / "Partial", mode 0700) and deletes the staging
// folders that a previous run left behind: only those whose record names them, whose name has the
// staging prefix and whose owner marker holds the record's token. Reports nothing.
void recoverStaging(partialRecords& records, const std::filesystem::path& configFolder);

// Registers a newly created staging folder: writes its owner marker, then its record. Returns the
// clean-up that deletes the folder with everything in it and then the record. On failure the
// folder is deleted and the error returned.
result<std::function<void()>> trackPartial(const partialRecords& records,
                                           const std::filesystem::path& staging);

// A registered staging folder inside a destination, removed with its record when it goes.
class stagingDir {
 public:
  // Creates dest/".quelmo-part-<random digits>" (mode 0700) and registers it. File-system errors
  // keep their errno.
  static result<stagingDir> create(const partialRecords& records, const std::filesystem::path& dest);
  stagingDir(stagingDir&& o) noexcept;
  stagingDir& operator=(stagingDir&&) = delete;
  stagingDir(const stagingDir&) = delete;
  ~stagingDir();

  const std::filesystem::path& path() const { return path_; }
  // Runs the clean-up now instead of at destruction.
  void remove();

 private:
  stagingDir(std::filesystem::path p, std::function<void()> cleanup)
      : path_(std::move(p)), cleanup_(std::move(cleanup)) {}
  std::filesystem::path path_;
  std::function<void()> cleanup_;
};

enum class moveOutcome { moved, exists, cannotWrite };

// Renames src to dst unless dst exists, never replacing it: renameat2 with RENAME_NOREPLACE, and
// where the file system does not know that flag, link and unlink for a file; a folder there, or a
// file where hard links are refused too, cannot be moved safely.
moveOutcome moveExclusive(const std::filesystem::path& src, const std::filesystem::path& dst);

// The same with the two system calls supplied, so the fallback can be tried on any file system.
struct renameCalls {
  std::function<int(const char* src, const char* dst)> renameNoReplace;  // returns 0 or an errno
  std::function<int(const char* src, const char* dst)> link;             // returns 0 or an errno
};
moveOutcome moveExclusive(const std::filesystem::path& src, const std::filesystem::path& dst,
                          const renameCalls& calls);

// The error of a move that cannot write into the target folder, its text looked up now.
error cannotWrite();

// The name of attempt k when placing name: the name itself for k = 0, else "%s (%d)%s" with the
// name without its extension, k and the extension. A folder has no extension; a file's runs from
// its last "." unless that would be the whole name.
std::string numberedName(std::string_view name, bool folder, int k);
inline constexpr int placeAttempts = 10'000;

// Moves the item at from into dest under the first free name of attempts 0 to 9,999 and returns
// where it went. A move that cannot write aborts with cannotWrite(); when every name is taken the
// error's code is std::errc::file_exists.
result<std::filesystem::path> placeItem(const std::filesystem::path& from, const std::filesystem::path& dest,
                                        std::string_view name, bool folder);

}  // namespace ferrow
