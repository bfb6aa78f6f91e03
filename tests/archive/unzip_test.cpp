/*
 * Tests unzip by writing archives made with buildZip into a scratch folder and extracting them to
 * a destination D beside the archive. The cases cover how entry names map to paths, refusal of
 * names that leave D, failures that stop extraction partway and what stays written, unreadable
 * archives that create nothing, links planted in D, overwriting, long and special names, Zip64
 * with descriptors, and that the archive is closed on every outcome. Each test makes its own
 * unzipFixture, so no scratch folder is shared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/unzip.h"
#include "tests/support/plant.h"
#include "tests/support/zip_builder.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace korvanta {
namespace {

using testing::buildZip;
using testing::folderExists;
using testing::folderNames;
using testing::pathExists;
using testing::readBinaryFile;
using testing::scratchFolder;
using testing::writeBinaryFile;
using testing::zipBuildEntry;
using testing::zipBuildOptions;

// Expected error text for every entry whose name leaves the destination.
const char* const refused = "ung\xC3\xBCltiger Dateipfad im Connector";

// By default a Unix folder: the high 16 bits of the external attributes hold the Unix mode, here a
// directory with 0755.
zipBuildEntry folderEntry(std::string name, unsigned host = testing::hostUnix, std::uint32_t attributes = 040755u << 16) {
  zipBuildEntry e{std::move(name), ""};
  e.hostSystem = host;
  e.externalAttributes = attributes;
  return e;
}

// Method 0 stores the data without compression.
zipBuildEntry storedEntry(std::string name, std::string data) {
  zipBuildEntry e{std::move(name), std::move(data)};
  e.method = 0;
  return e;
}

// A scratch folder with the archive in it and the destination D beside it,
// not yet created.
struct unzipFixture {
  scratchFolder scratch;
  // Both paths come from scratch, so the member order matters: scratch is declared first and so is
  // built before them.
  std::string archive = scratch.at("connector.zip");
  std::string dest = scratch.at("D");

  error run(const std::vector<zipBuildEntry>& entries, const zipBuildOptions& options = {}) {
    writeBinaryFile(archive, buildZip(entries, options));
    return unzip(archive, dest);
  }
  std::string in(std::string_view relative) const { return scratch.at("D/" + std::string(relative)); }
  std::optional<std::string> file(std::string_view relative) const { return readBinaryFile(in(relative)); }
};

TEST(Unzip, WritesEntriesBelowTheDestination) {
  unzipFixture f;
  zipBuildEntry link{"link", "connector/app.exe"};
  // Mode 0120777 marks a symbolic link, whose stored data is its target.
  link.externalAttributes = 0120777u << 16;
  // "a/../b.txt" lands as b.txt, "/abs.txt" and "\\abs.txt" both as abs.txt, a backslash separates
  // like a slash, "./" is D itself and "x//y/./z.txt" becomes x/y/z.txt.
  const error e = f.run({
      {"connector/app.exe", "MZ program"},
      storedEntry("setup-gui.ps1", "param()\r\n"),
      {"a/../b.txt", "b"},
      {"/abs.txt", "first"},
      {"\\abs.txt", "second"},
      {"a\\c.txt", "c"},
      folderEntry("./"),
      folderEntry("sub/", testing::hostNtfs, 0),
      folderEntry("dosdir", testing::hostDos, 0x10),
      folderEntry("unixdir", testing::hostUnix, 040755u << 16),
      folderEntry("ntfsname", testing::hostNtfs, 0x10),
      link,
      folderEntry("deep/er/folder/"),
      {"x//y/./z.txt", "z"},
  });
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(folderNames(f.dest), (std::vector<std::string>{"a", "abs.txt", "b.txt", "connector", "deep", "dosdir",
                                                           "link", "ntfsname", "setup-gui.ps1", "sub", "unixdir",
                                                           "x"}));
  EXPECT_EQ(f.file("connector/app.exe"), "MZ program");
  EXPECT_EQ(f.file("setup-gui.ps1"), "param()\r\n");
  EXPECT_EQ(f.file("b.txt"), "b");
  EXPECT_EQ(f.file("abs.txt"), "second");  // the later entry wins
  EXPECT_EQ(f.file("a/c.txt"), "c");
  EXPECT_EQ(f.file("link"), "connector/app.exe");  // a link becomes a file holding its target
  // From an NTFS host the 0x10 attribute leaves ntfsname an empty file, while "sub/" from the same
  // host is a folder by its trailing slash.
  EXPECT_EQ(f.file("ntfsname"), "");
  EXPECT_EQ(f.file("x/y/z.txt"), "z");
  for (const char* folder : {"sub", "dosdir", "unixdir", "deep/er/folder"}) EXPECT_TRUE(folderExists(f.in(folder))) << folder;
}

TEST(Unzip, RefusesEntriesOutsideTheDestination) {
  struct refusedCase {
    const char* name;
    zipBuildEntry entry;
  };
  // Each name resolves outside D or to D itself; the one with a NUL is built with an explicit
  // length of 9 so the NUL stays in it.
  const refusedCase cases[] = {
      {"parent", {"../x.txt", "x"}},
      {"parent after a folder", {"a/../../x.txt", "x"}},
      {"neighbouring folder", {"../DX/x.txt", "x"}},
      {"neighbouring folder entry", folderEntry("../DX/")},
      {"file with an empty name", {"", "x"}},
      {"file named by a dot", {".", "x"}},
      {"file naming the destination", {"a/..", "x"}},
      {"deep climb", {"a/b/c/../../../../../../../x.txt", "x"}},
      {"NUL inside the name", {std::string("..\0/x.txt", 9), "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unzipFixture f;
    // The refused entry sits between two good ones to show extraction stops at it: before.txt is
    // written, after.txt never is.
    const error e = f.run({{"before.txt", "1"}, c.entry, {"after.txt", "3"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, refused);
    // What came before stays; what comes after is not touched; nothing lands outside.
    EXPECT_EQ(folderNames(f.dest), std::vector<std::string>{"before.txt"});
    EXPECT_EQ(folderNames(f.scratch.path()), (std::vector<std::string>{"D", "connector.zip"}));
  }
}

TEST(Unzip, CrcMismatchLeavesTheWrittenFileAndFails) {
  unzipFixture f;
  // A CRC that does not match the data: the file is written in full before the check fails, and
  // the next entry is never reached.
  zipBuildEntry bad{"bad.bin", std::string(300000, 'q')};
  bad.crc = 0xDEADBEEF;
  const error e = f.run({{"good.txt", "gut"}, bad, {"later.txt", "x"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "Pr\xC3\xBC" "fsumme (CRC-32) eines Eintrags stimmt nicht");
  EXPECT_EQ(f.file("good.txt"), "gut");
  EXPECT_EQ(f.file("bad.bin"), std::string(300000, 'q'));
  EXPECT_FALSE(pathExists(f.in("later.txt")));
}

TEST(Unzip, ArchiveThatCannotBeReadCreatesNothing) {
  const std::string good = buildZip({{"a/b.txt", "b"}});
  struct badCase {
    const char* name;
    std::string bytes;
    const char* failure;
  };
  // Neither a text file nor an archive cut short by 30 bytes reads as a ZIP, and in both D must
  // not be created.
  const badCase cases[] = {
      {"text file", "<html>Fehler 502</html>", "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
      {"truncated", good.substr(0, good.size() - 30), "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchFolder scratch;
    writeBinaryFile(scratch.at("x.zip"), c.bytes);
    const error e = unzip(scratch.at("x.zip"), scratch.at("D"));
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, c.failure);
    EXPECT_FALSE(pathExists(scratch.at("D")));
  }
  scratchFolder scratch;
  const error e = unzip(scratch.at("missing.zip"), scratch.at("D"));
  ASSERT_TRUE(e);
  // Only the start of the message is checked; D is not created for a missing archive either.
  EXPECT_EQ(e->rfind("Archiv \xE2\x80\x9E", 0), 0u) << *e;
  EXPECT_FALSE(pathExists(scratch.at("D")));
}

TEST(Unzip, EmptyArchiveSucceedsAndWritesNothing) {
  unzipFixture f;
  EXPECT_FALSE(f.run({}));
  EXPECT_FALSE(pathExists(f.dest));
}

TEST(Unzip, UnsupportedMethodKeepsTheParentFolders) {
  unzipFixture f;
  zipBuildEntry e{"tools/x.bin", "data"};
  e.method = 9;
  const error err = f.run({e});
  // The parent folder tools is made before the method is checked, and is left empty after the
  // failure.
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "Kompressionsmethode 9 wird nicht unterst\xC3\xBCtzt");
  EXPECT_TRUE(folderExists(f.in("tools")));
  EXPECT_EQ(folderNames(f.in("tools")), std::vector<std::string>{});
}

// Links planted in the destination: nothing is written through them, and a
// file the archive names is a new file afterwards.
TEST(Unzip, NeverWritesThroughALink) {
  const std::string linkText = "\xE2\x80\x9C ist eine Verkn\xC3\xBCpfung und muss entfernt werden.";
  struct row {
    const char* name;
    const char* link;      // below the scratch folder, leading to "outside"
    std::vector<zipBuildEntry> entries;
    const char* refused;   // the link's place in the text; nullptr: extracted
  };
  // Each row plants a link leading to outside at the named place; unzip must refuse with that
  // place in the message, and outside must still hold only keep.txt.
  const row rows[] = {
      {"the destination", "D", {{"a.txt", "a"}}, "D"},
      {"a folder an entry passes through", "D/lib", {{"lib/x.txt", "x"}}, "D/lib"},
      {"a folder deeper down", "D/a/b", {{"a/b/c/x.txt", "x"}}, "D/a/b"},
      {"a folder entry", "D/lib", {folderEntry("lib/")}, "D/lib"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    unzipFixture f;
    const std::string outside = f.scratch.at("outside");
    // Paths reach std::filesystem as UTF-8 through std::u8string, so non-ASCII paths keep their
    // meaning on every system.
    std::filesystem::create_directories(std::filesystem::path(std::u8string(outside.begin(), outside.end())));
    writeBinaryFile(f.scratch.at("outside/keep.txt"), "bleibt");
    const std::string link = f.scratch.at(r.link);
    // Only the link's parent folders are made, so the link itself takes the last element, for
    // example D/a/b below an existing D/a.
    std::filesystem::create_directories(std::filesystem::path(std::u8string(link.begin(), link.end())).parent_path());
    const testing::plantedLink planted(outside, link);
    ASSERT_TRUE(planted.ok()) << "could not plant " << link;
    const error e = f.run(r.entries);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "\xE2\x80\x9E" + f.scratch.at(r.refused) + linkText);
    EXPECT_EQ(folderNames(outside), std::vector<std::string>{"keep.txt"});
  }

  // A file the archive names: a hard link to a file elsewhere loses that
  // name, the file elsewhere stays as it was.
  unzipFixture f;
  writeBinaryFile(f.scratch.at("outside.txt"), "draussen");
  std::filesystem::create_directories(std::filesystem::path(std::u8string(f.dest.begin(), f.dest.end())));
  // setup-gui.ps1 in D shares its file with outside.txt; extraction must give the name new content
  // without changing outside.txt.
  ASSERT_TRUE(testing::plantHardLink(f.scratch.at("outside.txt"), f.in("setup-gui.ps1")));
  ASSERT_FALSE(f.run({{"setup-gui.ps1", "neu"}}));
  EXPECT_EQ(f.file("setup-gui.ps1"), "neu");
  EXPECT_EQ(readBinaryFile(f.scratch.at("outside.txt")), "draussen");

  // A symbolic link to a file (under Wine known only by where the system
  // places it: removing it there would remove what it leads to).
  writeBinaryFile(f.scratch.at("outside2.txt"), "draussen");
  // A symbolic link at D/app.exe to a file: unzip refuses it and the file it leads to keeps its
  // content.
  const testing::plantedLink planted(f.scratch.at("outside2.txt"), f.in("app.exe"));
  ASSERT_TRUE(planted.ok());
  const error e = f.run({{"app.exe", "neu"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "\xE2\x80\x9E" + f.in("app.exe") + linkText);
  EXPECT_EQ(readBinaryFile(f.scratch.at("outside2.txt")), "draussen");
}

TEST(Unzip, OverwritesNamedFilesAndKeepsTheRest) {
  unzipFixture f;
  ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(std::u8string(f.dest.begin(), f.dest.end()))));
  // 100000 bytes are replaced by three, so any leftover of the old content would show in the
  // comparison.
  writeBinaryFile(f.in("config.txt"), std::string(100000, 'o'));
  writeBinaryFile(f.in("keep.txt"), "bleibt");
  const error e = f.run({{"config.txt", "neu"}, storedEntry("empty.txt", "")});
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(f.file("config.txt"), "neu");
  EXPECT_EQ(f.file("keep.txt"), "bleibt");
  EXPECT_EQ(f.file("empty.txt"), "");
  // Into a destination given with a trailing separator, once more.
  ASSERT_FALSE(unzip(f.archive, f.dest + "/"));
  EXPECT_EQ(f.file("config.txt"), "neu");
}

TEST(Unzip, FileSystemErrorsPassThrough) {
  {
    // A file stands where a folder must be made.
    unzipFixture f;
    // The first entry makes sub a file, so making sub a folder for the second fails with a message
    // naming that folder.
    const error e = f.run({{"sub", "eine Datei"}, {"sub/x.txt", "x"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind("Ordner \xE2\x80\x9E", 0), 0u) << *e;
    EXPECT_NE(e->find("kann nicht angelegt werden: "), std::string::npos) << *e;
  }
  {
    // A folder stands where a file must be written.
    unzipFixture f;
    const error e = f.run({folderEntry("x/"), {"x", "x"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind("Datei \xE2\x80\x9E", 0), 0u) << *e;
    EXPECT_NE(e->find("kann nicht angelegt werden: "), std::string::npos) << *e;
  }
}

TEST(Unzip, LongPathsUmlautsAndWindowsSpecialNames) {
  unzipFixture f;
  std::string deep;
  // Each element is 45 bytes, so deep alone is 360 bytes and the full path passes 300, beyond the
  // 260 characters of MAX_PATH.
  for (int i = 0; i < 8; ++i) deep += "Ordner-mit-einem-recht-langen-Namen-Nummer-" + std::to_string(i) + "/";
  const std::string longName = deep + "Datei-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F.txt";
  ASSERT_GT(f.dest.size() + longName.size(), 300u);
  const error e = f.run({
      {longName, "lang"},
      folderEntry(deep + "leer/"),
      {"\xC3\x9C" "bersicht/Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC.txt", "umlaut"},
      {"special/CON", "con"},
      {"special/punkt.", "punkt"},
      {"special/blank ", "blank"},
  });
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(f.file(longName), "lang");
  EXPECT_TRUE(folderExists(f.in(deep + "leer")));
  EXPECT_EQ(f.file("\xC3\x9C" "bersicht/Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC.txt"), "umlaut");
  // The three special names arrive as written, which on Windows needs the literal path form.
  EXPECT_EQ(folderNames(f.in("special")), (std::vector<std::string>{"CON", "blank ", "punkt."}));
  EXPECT_EQ(f.file("special/CON"), "con");
}

TEST(Unzip, ReadsZip64ArchivesWithStubAndDescriptors) {
  unzipFixture f;
  zipBuildEntry a{"a/eins.txt", std::string(200000, 'e')};
  // With a data descriptor the sizes and CRC follow the entry's data instead of standing in its
  // local header.
  a.dataDescriptor = true;
  zipBuildEntry b = storedEntry("zwei.txt", "zwei");
  b.dataDescriptor = true;
  const error e = f.run({a, b, folderEntry("drei/")}, {true, "MZ\x90 stub", "nachher", "Kommentar"});
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(f.file("a/eins.txt"), std::string(200000, 'e'));
  EXPECT_EQ(f.file("zwei.txt"), "zwei");
  EXPECT_TRUE(folderExists(f.in("drei")));
}

#ifdef _WIN32
// Windows refuses to remove a file that is still open (the archive is opened
// without delete sharing).
bool archiveClosed(const std::string& archive) {
  std::error_code ec;
  // remove succeeds only when no handle to the archive is left open.
  const bool removed = std::filesystem::remove(std::filesystem::path(std::u8string(archive.begin(), archive.end())), ec);
  return removed && !ec;
}
#else
int openDescriptors() {
  int n = 0;
  // Counts the entries of /proc/self/fd; the directory's own descriptor and the dot entries are
  // counted each time, so only a change between calls matters.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}
#endif

TEST(Unzip, ArchiveIsClosedOnEveryWayOut) {
  zipBuildEntry crc{"c.txt", "c"};
  crc.crc = 1;
  zipBuildEntry method{"m.txt", "m"};
  method.method = 1;
  // One archive per way out: success, a refused name, a CRC mismatch, an unsupported method and a
  // file standing where a folder is needed.
  const std::vector<std::vector<zipBuildEntry>> archives = {
      {{"ok.txt", "ok"}},
      {{"../x", "x"}},
      {crc},
      {method},
      {{"f", "f"}, {"f/g", "g"}},
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(i);
    unzipFixture f;
#ifdef _WIN32
    f.run(archives[i]);
    EXPECT_TRUE(archiveClosed(f.archive));
#else
    // The archive is written before the first count, so only descriptors that unzip leaves open
    // change it.
    writeBinaryFile(f.archive, buildZip(archives[i]));
    const int before = openDescriptors();
    unzip(f.archive, f.dest);
    EXPECT_EQ(openDescriptors(), before);
#endif
  }
}

}  // namespace
}  // namespace korvanta
