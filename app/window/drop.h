#pragma once
// What a drag from a file manager carries for direct send: local files as a text/uri-list.
#include <QMimeData>
#include <cstddef>
#include <string>
#include <vector>

namespace ferrow {

// At most this many paths are taken from one drop.
inline constexpr std::size_t dropPathMax = 50'000;

// The absolute paths of the dragged files; empty unless every entry is a local file and there
// are 1 to dropPathMax of them.
std::vector<std::string> droppedPaths(const QMimeData* m);

}  // namespace ferrow
