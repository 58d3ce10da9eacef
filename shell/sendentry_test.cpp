/*
 * Checks the place and the text of the send entry through the two functions that take their input
 * as arguments, so nothing is installed.
 */
#include "shell/sendentry.h"

#include <gtest/gtest.h>

#include "core/locale.h"

namespace ferrow {
namespace {

TEST(sendEntry, Location) {
  EXPECT_EQ(sendEntryFile("/x/data", "/home/u"), "/x/data/applications/app.quelmo.send.desktop");
  EXPECT_EQ(sendEntryFile("relative", "/home/u"),
            "/home/u/.local/share/applications/app.quelmo.send.desktop");
  EXPECT_EQ(sendEntryFile("", ""), "");
}

TEST(sendEntry, OffersItselfForAnyFileAndFolderWithTheFilesOnItsCommandLine) {
  // The space calls for quotes and the dollar sign for a backslash, which the entry format's own
  // string escaping doubles: the file holds \\$.
  std::string e = sendEntry("/opt/Fer row/$Ferrow");
  EXPECT_NE(e.find("\nExec=\"/opt/Fer row/\\\\$Ferrow\" --send %F\n"), std::string::npos) << e;
  EXPECT_NE(e.find("\nMimeType=application/octet-stream;inode/directory;all/all;\n"), std::string::npos);
  EXPECT_NE(e.find("\nName=Send with Ferrow\n"), std::string::npos);
  EXPECT_NE(e.find("\nName[zh_CN]=用青岚发送\n"), std::string::npos);
  EXPECT_NE(e.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(e.rfind("[Desktop Entry]\n", 0), 0u);
}

}  // namespace
}  // namespace ferrow
