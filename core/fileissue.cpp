/*
 * Turns file and connection errors into messages or a yes or no by walking the chain of wrapped
 * errors. fileCause looks for one system error and explains that one, whereas fileIssue and
 * linkLost ask whether a given condition occurs anywhere in the chain.
 */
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

std::string fileCause(const error& e) {
  const error* sys = nullptr;
  // Passes over empty codes and codes of other categories, so the outermost system error wins even
  // when it is wrapped in errors of the app's own.
  for (const error* p = &e; p && !sys; p = p->wrapped.get())
    if (p->code &&
        (p->code.category() == std::generic_category() || p->code.category() == std::system_category()))
      sys = p;
  if (!sys) return tr("内容已损坏");
  struct cause {
    std::errc code;
    const char* text;
  };
  // Holds the untranslated keys: the table is built once, while tr runs at each call and so
  // follows a change of language.
  static const cause causes[] = {
      {std::errc::no_such_file_or_directory, N_("不存在")},
      {std::errc::permission_denied, N_("没有访问权限")},
      {std::errc::operation_not_permitted, N_("没有访问权限")},
      {std::errc::is_a_directory, N_("是文件夹，不是文件")},
      {std::errc::not_a_directory, N_("不是文件夹")},
      {std::errc::file_exists, N_("已有同名的文件")},
      {std::errc::invalid_seek, N_("不是普通文件")},
      {std::errc::too_many_symbolic_link_levels, N_("符号链接过多或成环")},
      {std::errc::file_too_large, N_("文件过大")},
      {std::errc::no_space_on_device, N_("磁盘空间不足")},
      {std::errc::read_only_file_system, N_("磁盘是只读的")},
      {std::errc::invalid_argument, N_("内容已损坏")},
  };
  for (const auto& c : causes)
    if (sys->code == c.code) return tr(c.text);
  return sys->code.message();
}

bool linkLost(const error& e) {
  for (auto c : {std::errc::timed_out, std::errc::connection_reset, std::errc::connection_aborted,
                 std::errc::broken_pipe, std::errc::not_connected, std::errc::host_unreachable,
                 std::errc::network_unreachable, std::errc::network_down, std::errc::operation_canceled})
    if (has(e, c)) return true;
  return false;
}

std::string fileIssue(const error& e) {
  // The order of the tests decides, not the depth in the chain: a denied access wrapped inside a
  // full-disk error is still reported as denied.
  if (has(e, std::errc::operation_not_permitted) || has(e, std::errc::permission_denied))
    return tr("文件访问被拒绝，请检查文件夹权限，或换到可写目录。");
  if (has(e, std::errc::no_space_on_device)) return tr("目标磁盘空间不足。");
  if (has(e, std::errc::no_such_file_or_directory)) return tr("原文件或目标文件夹不存在，请重新复制。");
  return {};
}

}  // namespace ferrow
