/*
 * Checks the notice functions on literal input: what decodeNotice accepts and refuses, which
 * addresses signInPage lets through, and the exact texts of display and endedWhy. The expected
 * texts equal the strings handed to tr, so the tests need a language in which tr returns them
 * unchanged.
 */
#include "remote/notice.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(remoteNotice, DecodesTheBridgeLines) {
  auto n = decodeNotice(
      R"({"State":"ready","Self":"100.64.0.1","URL":"","IP":"","Token":"","Devices":[{"Code":"ab","Label":"ferrow-1  \u00b7  100.64.0.2","IP":"100.64.0.2"}],"Port":0,"Client":false})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->State, "ready");
  ASSERT_EQ(n->Devices.size(), 1u);
  EXPECT_EQ(n->Devices[0].Label, "ferrow-1  \u00b7  100.64.0.2");
  // Keys in other case still match, a null list counts as no devices, the unknown "New" is ignored
  // and the absent Reason stays empty.
  auto s = decodeNotice(
      R"({"state":"socket","ip":"100.64.0.2","TOKEN":"0f","Port":40000,"client":true,"Devices":null,"New":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Port, 40000);
  EXPECT_TRUE(s->Client);
  EXPECT_EQ(s->Token, "0f");
  EXPECT_EQ(s->Reason, "");
  auto why = decodeNotice(R"({"State":"ready","Reason":"old-daemon","Need":"1.91"})");
  ASSERT_TRUE(why);
  EXPECT_EQ(why->Reason, "old-daemon");
  EXPECT_EQ(why->Need, "1.91");
  // Not an object or not JSON at first, then a wrong type for a string, the port, the list, a
  // device's member and the flag; a single one is enough for refusal.
  for (const char* bad :
       {"", "[]", "{", R"({"State":1})", R"({"Port":"1"})", R"({"Devices":{}})",
        R"({"Devices":[{"Code":2}]})", R"({"Client":"yes"})", R"({"Reason":1})", R"({"Need":1.91})"})
    EXPECT_FALSE(decodeNotice(bad)) << bad;
  EXPECT_FALSE(decodeNotice(std::string(noticeLineLimit + 1, ' ')));
}

TEST(remoteNotice, OnlySignInPagesOpen) {
  // A bare "/a/" passes because nothing after that prefix is required. The port and user rows fail
  // on the host comparison, the last row on its space.
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://login.tailscale.com/a/1f2e", true},    {"https://login.tailscale.com/a/", true},
      {"http://login.tailscale.com/a/1f2e", false},    {"https://evil.example/a/1f2e", false},
      {"https://u@login.tailscale.com/a/1f2e", false}, {"https://login.tailscale.com:8443/a/1", false},
      {"https://login.tailscale.com/admin", false},    {"https://login.tailscale.com/a/1 2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(signInPage(c.url, defaultLoginHost), c.ok) << c.url;
}

TEST(remoteNotice, StatusLineTexts) {
  struct {
    // The braces fill members in declaration order, so "pairing" needs two empty strings to get
    // past Self and URL to IP.
    sessionNotice n;
    std::string text;
  } cases[] = {
      {{"error"}, "Tailscale 连接失败"},
      {{"login"}, "请在浏览器登录 Tailscale"},
      {{"ready", "100.64.0.1"}, "Tailscale  \u00b7  100.64.0.1"},
      {{"pairing", "", "", "100.64.0.2"}, "已选择  100.64.0.2"},
      {{"approval"}, "等待管理员批准"},
      {{"starting"}, "正在连接…"},
      {{"whatever"}, "正在连接…"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.n), c.text) << c.n.State;
}

TEST(remoteNotice, WhyASelectionEnded) {
  struct {
    const char* reason;
    const char* need;
    std::string text;
  } cases[] = {
      {"wait-ended", "",
       "对方在 10 分钟内没有连接，已停止等待并重新关闭本机的入站访问。需要时请重新选择对方。"},
      {"old-daemon", "1.91",
       "本机的 tailscaled 太旧，无法等待对方连接：需要 1.91 或更新版本。请更新 Tailscale 后重新选择对方。"},
      {"no-listen", "", "tailscaled 拒绝了等待对方连接所需的端口转发。"},
      {"inbound-stuck", "",
       "tailscaled 未能重新关闭本机的入站访问，为安全起见已关闭临时节点。需要时请重新打开内置 Tailscale "
       "并登录。"},
      {"", "", ""},
      {"from a later bridge", "", ""},
  };
  for (const auto& c : cases) {
    // The state stays "ready" throughout: endedWhy goes by Reason alone, and a reason it does not
    // know gives an empty text.
    sessionNotice n{"ready"};
    n.Reason = c.reason;
    n.Need = c.need;
    EXPECT_EQ(endedWhy(n), c.text) << c.reason;
  }
}

}  // namespace
}  // namespace ferrow
