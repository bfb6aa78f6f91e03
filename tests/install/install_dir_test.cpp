// Where the connector goes: the lexical joining and the ProgramData rule.
#include <gtest/gtest.h>

#include "install/install_dir.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// joinCleanPath joins the elements with the given separator and cleans the result lexically. It
// turns either slash into the separator, merges repeated separators, drops "." and a trailing
// separator, and resolves "..". A ".." above a root is dropped ("C:\\..\\..\\x" becomes "C:\\x"),
// while a relative path keeps it ("rel/../.." then "y" becomes "../y"). Blanks are kept, and the
// leading double separator of a share path stays.
TEST(InstallDir, JoiningGivesACleanPath) {
  struct row {
    std::initializer_list<std::string_view> elements;
    char separator;
    std::string expected;
  };
  const row rows[] = {
      {{"C:\\ProgramData", "Korvanta", "Connector"}, '\\', "C:\\ProgramData\\Korvanta\\Connector"},
      {{"C:\\ProgramData\\", "Korvanta", "Connector"}, '\\', "C:\\ProgramData\\Korvanta\\Connector"},
      {{"C:/Program Data//x/./y/../", "Korvanta"}, '\\', "C:\\Program Data\\x\\Korvanta"},
      {{"C:\\ProgramData ", "Korvanta"}, '\\', "C:\\ProgramData \\Korvanta"},
      {{"\\\\server\\share\\data", "Korvanta"}, '\\', "\\\\server\\share\\data\\Korvanta"},
      {{"C:\\..\\..\\x", "y"}, '\\', "C:\\x\\y"},
      {{"/tmp/", "Korvanta", "Connector"}, '/', "/tmp/Korvanta/Connector"},
      {{"/var//tmp/./a/../", "Korvanta-Setup-1.json"}, '/', "/var/tmp/Korvanta-Setup-1.json"},
      {{"/../x", "y"}, '/', "/x/y"},
      {{"rel/../..", "y"}, '/', "../y"},
  };
  for (const auto& r : rows) {
    // The first element labels a failing row.
    EXPECT_EQ(joinCleanPath(r.elements, r.separator), r.expected) << *r.elements.begin();
  }
}

// installDirectory uses ProgramData when its value is not blank, keeping that value untrimmed
// apart from the separator that cleaning removes. An unset, empty or blank value falls back to the
// temporary folder. The company and connector folders are always derived from that base.
TEST(InstallDir, ProgramDataOrTheTemporaryFolder) {
  struct row {
    std::optional<std::string> programData;
    std::string expected;  // the base
  };
  const std::string sep(1, pathSeparator());
#ifdef _WIN32
  const std::string base = "C:\\Program Data \xC3\x9C";
#else
  const std::string base = "/srv/program data \xC3\x9C";
#endif
  const std::string temp = base + sep + "tmp";
  const row rows[] = {
      {base, base},
      // Trimmed only to decide; used as it is.
      {base + " ", base + " "},
      {base + sep, base},
      {std::nullopt, temp},
      {"", temp},
      {" \t\xC2\xA0", temp},
  };
  for (const auto& r : rows) {
    installFolders dir;
    // The lookup answers only for ProgramData, so no other variable can influence the result.
    const error e = installDirectory([&](const std::string& name) {
      return name == "ProgramData" ? r.programData : std::nullopt;
    },
                                     [&](std::string& out) -> error {
                                       // The temporary folder is returned with a trailing
                                       // separator, while the expected base has none, which shows
                                       // that the fallback is cleaned too.
                                       out = temp + sep;
                                       return std::nullopt;
                                     },
                                     dir);
    EXPECT_FALSE(e);
    EXPECT_EQ(dir.base, r.expected) << r.programData.value_or("(unset)");
    EXPECT_EQ(dir.company, r.expected + sep + "Korvanta");
    EXPECT_EQ(dir.connector, r.expected + sep + "Korvanta" + sep + "Connector");
  }
}

// Builds the three folder paths for a base the same way installDirectory derives them.
installFolders foldersIn(const std::string& base) {
  return {base, joinCleanPath({base, "Korvanta"}), joinCleanPath({base, "Korvanta", "Connector"})};
}

TEST(InstallDir, FolderIsCreatedWithItsParentsUnlessAFileIsInTheWay) {
  testing::runScratch scratch;
  const installFolders folders = foldersIn(joinCleanPath({scratch.path(), "Daten mit \xC3\x9Cmlaut", "ProgramData"}));
  // A second call on folders that already exist must also succeed, and it leaves Connector as the
  // only entry of the company folder.
  EXPECT_FALSE(createInstallFolder(folders));
  EXPECT_FALSE(createInstallFolder(folders));
  EXPECT_EQ(testing::folderEntries(folders.company), std::vector<std::string>{"Connector"});

  testing::writeWholeFile(scratch.join("file"), "x");
  // A regular file blocks creation in both positions, as a parent of the base and as the base
  // itself.
  for (const std::string& base : {joinCleanPath({scratch.path(), "file", "ProgramData"}), scratch.join("file")}) {
    const error e = createInstallFolder(foldersIn(base));
    ASSERT_TRUE(e) << base;
    // rfind with position 0 checks that the error text starts with the folder prefix.
    EXPECT_EQ(e->rfind("Ordner \xE2\x80\x9E", 0), 0u) << *e;
  }
  // The file in the way is left untouched.
  EXPECT_EQ(testing::readWholeFile(scratch.join("file")), "x");
}

}  // namespace
}  // namespace korvanta
