// The app's error alerts as the desktop shows them, with their real texts in every language: start-up,
// direct send, pasting, remote access and updates. Nothing is cut off, no word or path is broken, and
// none is wider than a screen shows comfortably.
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/locale.h"
#include "platform/qt/dialogs.h"
#include "shell/alert_testing.h"
#include "shell/dialog_driver.h"

namespace ferrow {
namespace {

TEST(alerts, fitInEveryLanguage) {
  testApp();
  const std::string folder = "/home/benutzername/.config/Quelmo";
  for (int language = 0; language < static_cast<int>(languages.size()); ++language) {
    setLanguage(language);
    const alertRequest shown[] = {
        {tr("青岚无法启动"), tr("设置文件夹 %s 无法使用：%s。", folder, tr("磁盘是只读的")), {tr("知道了")}},
        {tr("文件直传"), tr("没有可用连接"), {tr("知道了")}},
        {tr("文件直传"), tr("直传需要双方开启同步并使用 1.2.1 或更新版本。"), {tr("知道了")}},
        {tr("内置 Tailscale"),
         tr("未找到 tailscaled。请安装 Tailscale 的 Linux 软件包（tailscale.com/download/"
            "linux），无需登录，也无需启用其系统服务。"),
         {tr("完成")}},
        {tr("没有待接收的文件"),
         tr("请先在已连接的电脑上重新复制文件或文件夹。\n") + tr("尚无文件操作"),
         {tr("知道了")}},
        {tr("无法读取文件管理器的目标文件夹"),
         tr("文件管理器未运行或未响应。") + tr("\n你仍可直接选择接收位置，文件只会在确认位置后下载。"),
         {tr("选择文件夹"), tr("取消")}},
        {tr("青岚 %s", "0.1.0"), tr("此构建未配置更新服务。"), {tr("知道了")}},
    };
    for (const alertRequest& r : shown) expectAlertFits(r);
  }
  setLanguage(0);
}

}  // namespace
}  // namespace ferrow
