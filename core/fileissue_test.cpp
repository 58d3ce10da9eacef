/*
 * Checks how a chain of wrapped errors becomes the text a user reads. Two tables feed constructed
 * errors to fileIssue, which gives a hint for three classes of failure and an empty text
 * otherwise, and to fileCause, which falls back to the system's own message or to damaged content.
 * The expected texts are the Chinese source texts, so the tables rely on language 0 being current.
 */
#include "core/fileissue.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/locale.h"

namespace ferrow {
namespace {

// The class decides, not the depth: denied access outranks a full disk, which outranks a missing
// file. ENOSPC wrapped around EACCES therefore gives the permission text, and ENOENT around ENOSPC
// gives the full-disk text.
TEST(fileIssue, ClassesInOrderThroughWrapping) {
  const std::string denied = "文件访问被拒绝，请检查文件夹权限，或换到可写目录。";
  const std::string full = "目标磁盘空间不足。";
  const std::string missing = "原文件或目标文件夹不存在，请重新复制。";
  struct {
    const char* what;
    error err;
    std::string want;
  } cases[] = {
      {"EACCES", error::sys("x", EACCES), denied},
      {"EPERM", error::sys("x", EPERM), denied},
      {"ENOSPC", error::sys("x", ENOSPC), full},
      {"ENOENT", error::sys("x", ENOENT), missing},
      {"EEXIST", error::sys("x", EEXIST), ""},
      {"no code", error{"数据无效或文件已改变", {}, {}}, ""},
      {"wrapped twice", error::wrap("a", error::wrap("b", error::sys("x", ENOENT))), missing},
      {"wrapped permission", error::wrap("a", error::sys("x", EACCES)), denied},
      {"ENOSPC around EACCES",
       {"a", {ENOSPC, std::generic_category()}, std::make_shared<error>(error::sys("x", EACCES))},
       denied},
      {"ENOENT around ENOSPC",
       {"a", {ENOENT, std::generic_category()}, std::make_shared<error>(error::sys("x", ENOSPC))},
       full},
      {"system category", error{"x", {EACCES, std::system_category()}, {}}, denied},
      {"other category", error{"x", {EACCES, std::iostream_category()}, {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fileIssue(c.err), c.want) << c.what;

  setLanguage(2);
  EXPECT_EQ(fileIssue(error::sys("x", ENOSPC)), "Not enough disk space");
  // The language is shared by the whole process; left at English, it would break the Chinese
  // expectations of later tests.
  setLanguage(0);
}

TEST(fileCause, SystemClassThroughWrappingElseDamagedContent) {
  struct {
    const char* what;
    error err;
    std::string want;
  } cases[] = {
      {"FIFO", error::sys("read x", ESPIPE), "不是普通文件"},
      {"folder for a file", error::sys("read x", EISDIR), "是文件夹，不是文件"},
      {"file for a folder", error{"x", std::make_error_code(std::errc::file_exists), {}}, "已有同名的文件"},
      {"wrapped denial", error::wrap("desktop.json", error::sys("open x", EACCES)), "没有访问权限"},
      {"too large", error::wrap("x", error::sys("read x", EFBIG)), "文件过大"},
      {"link loop", error::sys("readlink x", ELOOP), "符号链接过多或成环"},
      {"undecodable", error{"desktop.json", {}, {}}, "内容已损坏"},
      {"other system error", error::sys("x", EBUSY), std::generic_category().message(EBUSY)},
  };
  for (const auto& c : cases) EXPECT_EQ(fileCause(c.err), c.want) << c.what;
  setLanguage(2);
  // Only a difference is required, so the English wording may change without touching this test.
  EXPECT_NE(fileCause(error::sys("x", ESPIPE)), "不是普通文件") << "looked up in the current language";
  setLanguage(0);
}

}  // namespace
}  // namespace ferrow
