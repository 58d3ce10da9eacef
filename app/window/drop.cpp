/*
 * Turns a drag's text/uri-list into local paths, all or nothing: a list over the limit gives an
 * empty result, not its beginning.
 */
#include "app/window/drop.h"

#include "platform/filelist.h"

namespace ferrow {

std::vector<std::string> droppedPaths(const QMimeData* m) {
  if (!m || !m->hasFormat(QStringLiteral("text/uri-list"))) return {};
  QByteArray bytes = m->data(QStringLiteral("text/uri-list"));
  auto list = parseURIList(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (list.size() > dropPathMax) return {};
  return list;
}

}  // namespace ferrow
