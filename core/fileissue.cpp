#include "core/fileissue.h"

#include <system_error>

#include "core/locale.h"

namespace ferrow {
namespace {

// Compares as an error condition, so system_category codes from std::system_error count the same
// as generic ones.
bool has(const error& e, std::errc c) {
  for (const error* p = &e; p; p = p->wrapped.get())
    if (p->code == c) return true;
  return false;
}

}  // namespace

std::string fileIssue(const error& e) {
  if (has(e, std::errc::operation_not_permitted) || has(e, std::errc::permission_denied))
    return tr("文件访问被拒绝，请检查文件夹权限，或换到可写目录。");
  if (has(e, std::errc::no_space_on_device)) return tr("目标磁盘空间不足。");
  if (has(e, std::errc::no_such_file_or_directory)) return tr("原文件或目标文件夹不存在，请重新复制。");
  return {};
}

}  // namespace ferrow
