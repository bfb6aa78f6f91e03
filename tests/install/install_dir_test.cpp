// Where the connector goes: the lexical joining and the ProgramData rule.
#include <gtest/gtest.h>

#include "install/install_dir.h"
#include "tests/install/standin.h"

namespace korvanta {
namespace {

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
    EXPECT_EQ(joinCleanPath(r.elements, r.separator), r.expected) << *r.elements.begin();
  }
}

TEST(InstallDir, ProgramDataOrTheTemporaryFolder) {
  struct row {
    std::optional<std::string> programData;
    std::string expected;
  };
  const std::string sep(1, pathSeparator());
#ifdef _WIN32
  const std::string base = "C:\\Program Data \xC3\x9C";
#else
  const std::string base = "/srv/program data \xC3\x9C";
#endif
  const std::string temp = base + sep + "tmp";
  const row rows[] = {
      {base, base + sep + "Korvanta" + sep + "Connector"},
      // Trimmed only to decide; used as it is.
      {base + " ", base + " " + sep + "Korvanta" + sep + "Connector"},
      {std::nullopt, temp + sep + "Korvanta" + sep + "Connector"},
      {"", temp + sep + "Korvanta" + sep + "Connector"},
      {" \t\xC2\xA0", temp + sep + "Korvanta" + sep + "Connector"},
  };
  for (const auto& r : rows) {
    std::string dir;
    const error e = installDirectory([&](const std::string& name) {
      return name == "ProgramData" ? r.programData : std::nullopt;
    },
                                     [&](std::string& out) -> error {
                                       out = temp + sep;
                                       return std::nullopt;
                                     },
                                     dir);
    EXPECT_FALSE(e);
    EXPECT_EQ(dir, r.expected) << r.programData.value_or("(unset)");
  }
}

TEST(InstallDir, FolderIsCreatedWithItsParentsUnlessAFileIsInTheWay) {
  testing::runScratch scratch;
  const std::string dir = joinCleanPath({scratch.path(), "Daten mit \xC3\x9Cmlaut", "Korvanta", "Connector"});
  EXPECT_FALSE(createInstallFolder(dir));
  EXPECT_FALSE(createInstallFolder(dir));
  EXPECT_EQ(testing::folderEntries(joinCleanPath({dir, ".."})), std::vector<std::string>{"Connector"});

  testing::writeWholeFile(scratch.join("file"), "x");
  EXPECT_TRUE(createInstallFolder(joinCleanPath({scratch.path(), "file", "Korvanta", "Connector"})));
  EXPECT_TRUE(createInstallFolder(scratch.join("file")));
}

}  // namespace
}  // namespace korvanta
