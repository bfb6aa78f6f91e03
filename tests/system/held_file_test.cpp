// The downloaded archive in one handle: created fresh, read back through the
// same handle, gone when it closes.
#include <gtest/gtest.h>

#include "install/download.h"
#include "system/held_file.h"
#include "install/install_dir.h"
#include "tests/support/plant.h"
#include "tests/support/standin.h"
#include "tests/support/test_server.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf16.h"
#endif

namespace korvanta {
namespace {

// The 9 bytes are "PK\x03\x04" then " rest", so offset 5 holds "rest"; reading 4 bytes at 6 would
// need byte 9, one past the end, and fails.
TEST(HeldFile, WrittenAndReadThroughOneHandleAndGoneWhenClosed) {
  testing::runScratch scratch;
  const std::string path = scratch.join("Korvanta-Connector-1.zip");
  {
    heldFile file;
    ASSERT_FALSE(file.create(path));
    ASSERT_FALSE(file.write("PK\x03\x04", 4));
    ASSERT_FALSE(file.write(" rest", 5));
    std::uint64_t size = 0;
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, 9u);
    char buf[4] = {};
    ASSERT_FALSE(file.readAt(5, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "rest");
    const error pastEnd = file.readAt(6, buf, 4);
    ASSERT_TRUE(pastEnd);
    EXPECT_EQ(*pastEnd, "Archiv endet vorzeitig");
    EXPECT_TRUE(testing::fileExists(path));
  }
  // The inner scope's end destroys the heldFile, and the file on disk goes with it.
  EXPECT_FALSE(testing::fileExists(path));
}

// An existing file and a link are both refused: the error names the path, nothing is opened, and
// neither the file nor the link's target is written.
TEST(HeldFile, NeverAnExistingFileNorALink) {
  testing::runScratch scratch;
  const std::string existing = scratch.join("existing.zip");
  testing::writeWholeFile(existing, "earlier");
  const std::string target = scratch.join("target.zip");
  testing::writeWholeFile(target, "elsewhere");
  const std::string link = scratch.join("link.zip");
  const testing::plantedLink planted(target, link);
  ASSERT_TRUE(planted.ok());
  for (const std::string& path : {existing, link}) {
    heldFile file;
    const error e = file.create(path);
    ASSERT_TRUE(e) << path;
    EXPECT_NE(e->find(path), std::string::npos) << *e;
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(testing::readWholeFile(existing), "earlier");
  EXPECT_EQ(testing::readWholeFile(target), "elsewhere");
}

#ifdef _WIN32
// Windows only: Linux has no share modes.
TEST(HeldFile, NoOtherProcessMayWriteRenameOrRemoveIt) {
  testing::runScratch scratch;
  const std::string path = scratch.join("Korvanta-Connector-2.zip");
  heldFile file;
  ASSERT_FALSE(file.create(path));
  ASSERT_FALSE(file.write("PK", 2));
  const std::wstring wide = utf8ToWide(path);
  // The second handle asks to write while sharing everything; it must fail with a sharing
  // violation, whose code is read right after the call.
  const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Renaming and deleting must fail too while the handle is held.
  EXPECT_FALSE(MoveFileW(wide.c_str(), utf8ToWide(scratch.join("swapped.zip")).c_str()));
  EXPECT_FALSE(DeleteFileW(wide.c_str()));
  // Reading alongside stays possible.
  const HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  char buf[2] = {};
  // The held handle still reads back what it wrote.
  ASSERT_FALSE(file.readAt(0, buf, 2));
  EXPECT_EQ(std::string(buf, 2), "PK");
}
#endif

// A 404 must leave no file and no open handle; the error gives the status and the server's text.
TEST(HeldFile, DownloadCreatesItOnlyForASuccessReply) {
  testing::testServer server;
  ASSERT_TRUE(server.start());
  testing::runScratch scratch;
  const std::string path = scratch.join("Korvanta-Connector-3.zip");

  server.script("/payload", testing::scriptedReply::text(404, "fehlt"));
  heldFile refused;
  const error e = downloadFile(server.baseURL() + "/payload", refused, path);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "Download fehlgeschlagen (HTTP 404): fehlt");
  EXPECT_FALSE(refused.isOpen());
  EXPECT_FALSE(testing::fileExists(path));

  server.script("/payload", testing::scriptedReply::text(200, "PK payload"));
  {
    heldFile file;
    ASSERT_FALSE(downloadFile(server.baseURL() + "/payload", file, path));
    ASSERT_TRUE(file.isOpen());
    char buf[10] = {};
    ASSERT_FALSE(file.readAt(0, buf, 10));
    EXPECT_EQ(std::string(buf, 10), "PK payload");
  }
  // After a successful download the file still goes when its heldFile closes.
  EXPECT_FALSE(testing::fileExists(path));

  // Something at the name already: the file system's error, the file stays.
  testing::writeWholeFile(path, "planted");
  heldFile file;
  // A file already at the name makes the download fail with an error naming the path, and its
  // content stays.
  const error planted = downloadFile(server.baseURL() + "/payload", file, path);
  ASSERT_TRUE(planted);
  EXPECT_NE(planted->find(path), std::string::npos) << *planted;
  EXPECT_EQ(testing::readWholeFile(path), "planted");
}

}  // namespace
}  // namespace korvanta
