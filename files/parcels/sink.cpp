/*
 * Turns the frames of one parcel into files under a staging root and moves the finished item into
 * the receiving folder. consume() dispatches entry, digest and end frames, while payload chunks
 * come through data(); a file therefore runs entry, data, digest before the next entry may start.
 * open_ and left_ track the current file, and done in the delivery adds up bytes across files, so
 * end() can demand an exact match with the offer.
 */
#include "files/parcels/sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/parcels/delivery.h"
#include "files/staging/names.h"
#include "wire/parcel_entry.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fsFailed(std::string_view what, const fs::path& p, int errnum) {
  throw abortError(error::sys(std::string(what) + " " + p.string() + ": " + std::strerror(errnum), errnum));
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative char values, so bytes above 127 go through unsigned char
  // first.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void parcelSink::consume(delivery& d, frameKind kind, std::string_view payload) {
  // Writing happens on other threads, so a failure there surfaces here, before another frame is
  // acted on.
  writers_.rethrow();
  if (kind == kindParcelEntry)
    entry(d, payload);
  else if (kind == kindParcelDigest)
    digest(payload);
  else if (kind == kindParcelEnd)
    end(d);
  else if (kind == kindParcelData)
    invalidData();  // only a failed or closed sink gives no buffer
  else
    throw abortError("frame", std::make_error_code(std::errc::bad_message));
}

void parcelSink::entry(delivery& d, std::string_view payload) {
  ++entries_;
  names_ += static_cast<int64_t>(payload.size());
  auto e = decodeEntry(payload);
  if (open_ || !e || entries_ > parcelEntriesMax || names_ > parcelNamesMax) invalidData();
  std::string rel = safeName(e->rel);
  fs::path relPath(rel);
  // The size must fit what the offer still has left: with total 10 and done 6, an entry of 5 is
  // refused and one of 4 passes.
  if (relPath.is_absolute() || e->size > d.total.load() - d.done.load() || equalsFold(rel, ownerMarker))
    invalidData();
  // A path without a slash is a top-level item. The first must carry the offered name, because
  // end() looks for root_ / d.name when the count is 1.
  if (rel.find('/') == std::string::npos) {
    ++roots_;
    if (roots_ > d.count || (roots_ == 1 && rel != d.name)) invalidData();
  }
  fs::path target = root_ / relPath;
  // A negative size marks a folder, which has no data or digest, so open_ stays false.
  if (e->size < 0) return writers_.makeFolder(target.string());
  writers_.openFile(target.string());
  open_ = true;
  left_ = e->size;
}

void parcelSink::data(delivery& d, chunk* c) {
  auto n = static_cast<int64_t>(c->n);
  // The chunk belongs to this method even on refusal, so it is dropped before the throw. With
  // left_ 3, a chunk of 4 ends the parcel.
  if (!open_ || n == 0 || left_ < n) {
    writers_.drop(c);
    invalidData();
  }
  writers_.data(c);
  left_ -= n;
  d.done += n;
}

void parcelSink::digest(std::string_view payload) {
  // An empty file passes with no data frame, since its left_ starts at 0.
  if (!open_ || left_ != 0 || payload.size() != digestSize) invalidData();
  open_ = false;
  sha256Digest expect;
  std::copy(payload.begin(), payload.end(), reinterpret_cast<char*>(expect.data()));
  writers_.closeFile(expect);
}

void parcelSink::end(delivery& d) {
  if (open_ || roots_ != d.count || d.done.load() != d.total.load()) invalidData();
  // The writers must finish before the item is examined and moved.
  writers_.finish();
  bool single = d.count == 1;
  // A single item moves by itself; several move together as the wrapper folder, under that
  // folder's name.
  fs::path item = single ? root_ / d.name : root_;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) fsFailed("stat", item, errno);
  std::string name = single ? d.name : root_.filename().string();
  auto placed = placeItem(item, folder_, name, S_ISDIR(st.st_mode));
  if (!placed) throw abortError(placed.err());
  d.setResult(placed->string());
}

void parcelSink::close() {
  // The writers first: they may still hold the open file.
  writers_.stop();
  // Later data or digest calls are now refused, and the reset below makes a second close() skip
  // the removal.
  open_ = false;
  if (staging_) staging_->remove();
  staging_.reset();
}

}  // namespace ferrow
