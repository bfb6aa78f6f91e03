/*
 * Table tests for the lexical Windows path helpers. checkEntries joins each entry name onto a
 * destination, compares the cleaned join, and asks isContained whether it lies under the
 * destination's prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "system/win_path.h"

namespace korvanta {
namespace {

struct pathCase {
  const char* in;
  const char* out;
};

TEST(WinPathClean, FollowsTheLexicalWindowsRules) {
  // Both slash kinds become backslashes and repeats collapse. Dot elements drop, and each '..'
  // removes the element before it. Above a root '..' vanishes, while in a relative path it is
  // kept. An empty result becomes '.', also after a bare drive.
  const pathCase cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/b\\c", "a\\b\\c"},
      {"a//b\\\\c/", "a\\b\\c"},
      {"./a/./b/.", "a\\b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../..", "..\\.."},
      {"a/../../b", "..\\b"},
      {"../a/../..", "..\\.."},
      {"\\", "\\"},
      {"/", "\\"},
      {"//", "\\"},
      {"\\..", "\\"},
      {"/../a", "\\a"},
      {"/a/b/../../..", "\\"},
      {"/tmp/x/", "\\tmp\\x"},
      {"C:", "C:."},
      {"c:a/..", "c:."},
      {"C:a\\b", "C:a\\b"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..\\..", "C:\\"},
      {"C:\\a\\..\\b\\", "C:\\b"},
      {"C:\\ProgramData\\Korvanta\\Connector", "C:\\ProgramData\\Korvanta\\Connector"},
      {"1:\\x", "1:\\x"},  // not a drive letter: "1:" is an element
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share", "\\\\srv\\share"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {"//srv/share/a//b/../c", "\\\\srv\\share\\a\\c"},
      {"\\\\srv", "\\srv"},               // no share: just a rooted path
      {"\\\\srv\\\\share", "\\srv\\share"},  // empty share
      {"\\\\\\srv\\share", "\\srv\\share"},  // empty server
      {"a/C:/b", "a\\C:\\b"},            // a drive inside stays an element
      {"x/.../y", "x\\...\\y"},          // three dots are a name
      {"x/. /..a/a..", "x\\. \\..a\\a.."},
      {"x\\CON\\trail. ", "x\\CON\\trail. "},
      {"J\xC3\xBCrgen/M\xC3\xBCller/../\xC3\x84", "J\xC3\xBCrgen\\\xC3\x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.out) << "input: " << c.in;
}

TEST(WinPathVolume, DriveOrUncPrefix) {
  EXPECT_EQ(volumeLength("C:\\x"), 2u);
  EXPECT_EQ(volumeLength("z:"), 2u);
  // Eleven is the backslash pair, 'srv', one separator and 'share'; the trailing '\\x' is not part
  // of the volume.
  EXPECT_EQ(volumeLength("\\\\srv\\share\\x"), 11u);
  EXPECT_EQ(volumeLength("//srv/share"), 11u);
  EXPECT_EQ(volumeLength("\\\\srv"), 0u);
  EXPECT_EQ(volumeLength("\\x"), 0u);
  EXPECT_EQ(volumeLength("x:"), 2u);
  // A non-ASCII byte before the colon gives no volume.
  EXPECT_EQ(volumeLength("\xC3\x84:"), 0u);
}

struct entryCase {
  const char* name;
  bool folder;
  const char* target;  // cleaned join
  bool accepted;
};

void checkEntries(const std::string& dest, const entryCase* cases, std::size_t count) {
  const std::string prefix = containmentPrefix(dest);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    const std::string target = joinWindowsPath(dest, c.name);
    EXPECT_EQ(target, c.target) << "entry: " << c.name;
    // Folders get a trailing backslash before the check, so a target equal to the destination
    // passes as a folder but fails as a file.
    EXPECT_EQ(isContained(prefix, c.folder ? target + "\\" : target), c.accepted) << "entry: " << c.name;
  }
}

TEST(WinPathContainment, EntriesBelowADriveFolder) {
  // A leading separator, a drive or a UNC prefix inside an entry stays a plain element, so only
  // '..' can leave C:\\D. The check is byte-wise, so 'C:\\DX' and 'C:\\d' lie outside.
  const entryCase cases[] = {
      {"connector/app.exe", false, "C:\\D\\connector\\app.exe", true},
      {"../x.txt", false, "C:\\x.txt", false},
      {"a/../b.txt", false, "C:\\D\\b.txt", true},
      {"a/../../b.txt", false, "C:\\b.txt", false},
      {"/abs.txt", false, "C:\\D\\abs.txt", true},
      {"\\abs.txt", false, "C:\\D\\abs.txt", true},
      {"a\\b.txt", false, "C:\\D\\a\\b.txt", true},
      {"C:\\evil.txt", false, "C:\\D\\C:\\evil.txt", true},
      {"//srv/share/x", false, "C:\\D\\srv\\share\\x", true},
      {"./", true, "C:\\D", true},
      {"", true, "C:\\D", true},
      {"", false, "C:\\D", false},
      {".", false, "C:\\D", false},
      {"sub/..", false, "C:\\D", false},
      {"sub/..", true, "C:\\D", true},
      {"../D", true, "C:\\D", true},
      {"../DX/f.txt", false, "C:\\DX\\f.txt", false},
      {"../DX", true, "C:\\DX", false},
      {"../d/x", false, "C:\\d\\x", false},  // byte for byte: case counts
      {"../../../../../../x", false, "C:\\x", false},
      {"a/b/../../../D/ok.txt", false, "C:\\D\\ok.txt", true},
  };
  checkEntries("C:\\D", cases, std::size(cases));
}

TEST(WinPathContainment, PosixDestinationAndShareAndRoot) {
  const entryCase posix[] = {
      {"a/b.txt", false, "\\tmp\\x\\Korvanta\\Connector\\a\\b.txt", true},
      {"../ConnectorX/y", false, "\\tmp\\x\\Korvanta\\ConnectorX\\y", false},
      {"../../../../..", true, "\\", false},
  };
  checkEntries("/tmp/x/Korvanta/Connector/", posix, std::size(posix));

  const entryCase share[] = {
      {"..\\..\\x", false, "\\\\srv\\share\\x", false},
      {"k\\x", false, "\\\\srv\\share\\D\\k\\x", true},
  };
  // '..' cannot climb above the share, so the first entry stops at the share root, outside the
  // destination.
  checkEntries("\\\\srv\\share\\D", share, std::size(share));

  // A bare root keeps its single separator as the prefix.
  EXPECT_EQ(containmentPrefix("C:\\"), "C:\\");
  EXPECT_EQ(containmentPrefix("C:/x/"), "C:\\x\\");
  // At a drive root every target starts with 'C:\\', so even '../x' is accepted.
  const entryCase root[] = {
      {"x", false, "C:\\x", true},
      {"../x", false, "C:\\x", true},
      {"", true, "C:\\", true},
  };
  checkEntries("C:\\", root, std::size(root));
}

}  // namespace
}  // namespace korvanta
