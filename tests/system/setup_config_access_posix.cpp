/*
 * Checks writeOwnerOnlyFile on POSIX. A new file gets mode 0600 even under a zero umask. An
 * existing name or a symbolic link is refused without touching the file behind it. A write cut
 * short by the file-size limit leaves no file behind.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "install/setup_config.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// Keeps the permission, setuid, setgid and sticky bits; if stat fails the zeroed struct yields 0,
// which fails every comparison below.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(SetupConfigAccess, OwnerOnlyWhateverTheUmask) {
  testing::runScratch scratch;
  // With umask 0 nothing is masked off, so a 0600 result must come from the writer itself.
  const mode_t oldMask = ::umask(0);
  const std::string fresh = scratch.join("fresh.json");
  EXPECT_FALSE(writeOwnerOnlyFile(fresh, "{}"));
  ::umask(oldMask);
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(testing::readWholeFile(fresh), "{}");

  // An existing file is never reused, whatever its mode.
  const std::string existing = scratch.join("existing.json");
  testing::writeWholeFile(existing, "older and longer content");
  ::chmod(existing.c_str(), 0666);
  EXPECT_TRUE(writeOwnerOnlyFile(existing, "{}"));
  EXPECT_EQ(testing::readWholeFile(existing), "older and longer content");
}

TEST(SetupConfigAccess, AFailedWriteRemovesThePartFile) {
  testing::runScratch scratch;
  // The file-size limit makes the write fail halfway with EFBIG.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Ignoring SIGXFSZ turns the oversized write into an EFBIG error instead of ending the test
  // process; 4096 bytes exceed the 16-byte limit.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string path = scratch.join("part.json");
  const error e = writeOwnerOnlyFile(path, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(e);
  // rfind at position 0 matches only when the message starts with this text.
  EXPECT_EQ(e->rfind("Datei „" + path + "“ kann nicht geschrieben werden: ", 0), 0u) << *e;
  EXPECT_FALSE(testing::fileExists(path));
}

TEST(SetupConfigAccess, ALinkUnderTheNameIsNotFollowed) {
  testing::runScratch scratch;
  const std::string target = scratch.join("target");
  testing::writeWholeFile(target, "keep");
  const std::string link = scratch.join("Korvanta-Setup-1.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(writeOwnerOnlyFile(link, "{\"password\":\"x\"}"));
  EXPECT_EQ(testing::readWholeFile(target), "keep");
}

}  // namespace
}  // namespace korvanta
