// What the real folder step leaves on Linux: the two folders 0755, files
// readable by all and writable by their owner alone, owners taken over.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install/install_dir.h"
#include "tests/support/plant.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

struct stat statOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

TEST(FolderSecurityPosix, FoldersAndWhatLiesBelowEndUpClosed) {
  testing::runScratch scratch;
  const installFolders folders{scratch.path(), scratch.join("Korvanta"), scratch.join("Korvanta/Connector")};
  const std::string script = joinCleanPath({folders.connector, "setup-gui.ps1"});
  const std::string tool = joinCleanPath({folders.connector, "lib", "tool"});
  testing::makeFolder(joinCleanPath({folders.connector, "lib"}));
  testing::writeWholeFile(script, "x");
  testing::writeWholeFile(tool, "x");
  ::chmod(folders.company.c_str(), 0777);
  ::chmod(joinCleanPath({folders.connector, "lib"}).c_str(), 0777);
  ::chmod(script.c_str(), 0666);
  ::chmod(tool.c_str(), 0777);
  const bool foreign = testing::plantForeignOwner(script);

  ASSERT_FALSE(createInstallFolder(folders));
  EXPECT_EQ(statOf(folders.company).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(joinCleanPath({folders.connector, "lib"})).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(script).st_mode & 07777, 0644u);
  EXPECT_EQ(statOf(tool).st_mode & 07777, 0755u);  // executables stay executable
  if (foreign) {
    EXPECT_EQ(statOf(script).st_uid, ::geteuid());
  }

  // A base with a sticky bit keeps others from our entries, like /tmp.
  ::chmod(scratch.path().c_str(), 01777);
  EXPECT_FALSE(createInstallFolder(folders));
  ::chmod(scratch.path().c_str(), 0777);
  EXPECT_TRUE(createInstallFolder(folders));
  ::chmod(scratch.path().c_str(), 0755);
}

}  // namespace
}  // namespace korvanta
