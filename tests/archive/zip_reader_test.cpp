/*
 * Checks zipReader and zipDataStream against archives made by buildZip, against copies patched
 * byte by byte, and against seed files on disk. readAll follows the call order the reader needs.
 * It opens the reader on a source, then calls nextEntry until done is set. For each entry it opens
 * a zipDataStream on the reader and entry and reads until a read returns zero bytes. Every call
 * reports through an error value that is unset on success and otherwise holds the message text, so
 * tests compare exact messages and, for data errors, the bytes delivered before the error.
 * isFolderEntry is checked on hand-built entries for each host system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "tests/support/zip_builder.h"

namespace korvanta {
namespace {

using testing::buildZip;
using testing::zipBuildEntry;
using testing::zipBuildOptions;

// Everything the reader says about an archive: its entries with their data,
// or the first error.
struct readResult {
  std::vector<zipEntry> entries;
  std::vector<std::string> data;
  error failure;
};

// Reads every entry and all of its bytes through a caller buffer of chunk bytes, stopping at the
// first error; the small default of 7 splits data across many reads. Each entry is recorded before
// its stream is opened, so a failing open or read still leaves the entry in the result, with the
// bytes gathered so far in data.back().
readResult readAll(const std::string& bytes, std::size_t chunk = 7) {
  readResult result;
  zipReader reader;
  if ((result.failure = reader.open(std::make_unique<memoryZipSource>(bytes)))) return result;
  zipDataStream stream;
  std::vector<char> buf(chunk);
  for (;;) {
    zipEntry e;
    bool done = false;
    // done ends the walk without error once the directory is used up; an error returns with the
    // entries collected so far.
    if ((result.failure = reader.nextEntry(e, done)) || done) return result;
    result.entries.push_back(e);
    result.data.emplace_back();
    if ((result.failure = stream.open(reader, e))) return result;
    for (;;) {
      std::size_t got = 0;
      if ((result.failure = stream.read(buf.data(), buf.size(), got))) return result;
      // A zero-byte read marks the end of the entry; size and CRC faults show up as a failure from
      // read, after the data already delivered.
      if (got == 0) break;
      result.data.back().append(buf.data(), got);
    }
  }
}

// 20000 numbered lines, each ending in multibyte UTF-8 letters, repetitive enough that deflate
// shrinks it, as the compressedSize check requires.
const std::string bigText = [] {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "Zeile " + std::to_string(i) + " \xC3\xA4\xC3\xB6\xC3\xBC\n";
  return s;
}();

// One entry of each kind: stored (method 0) with CRLF line ends that must come back unchanged,
// deflated large text, a folder with a trailing slash and a Unix directory mode, and an empty file
// whose data must stay empty.
std::vector<zipBuildEntry> sampleEntries() {
  zipBuildEntry stored{"setup-gui.ps1", "Write-Host 'hallo'\r\n"};
  stored.method = 0;
  zipBuildEntry deflated{"connector/daten.txt", bigText};
  zipBuildEntry folder{"connector/leer/", ""};
  // Shifted into the upper 16 bits of the external attributes, where ZIP keeps a Unix mode; 040000
  // is the directory type.
  folder.externalAttributes = 040755u << 16;
  zipBuildEntry empty{"leer.txt", ""};
  return {stored, deflated, folder, empty};
}

TEST(ZipReader, ReadsEntriesInEveryContainerVariant) {
  struct variant {
    const char* name;
    zipBuildOptions options;
  };
  // 65535 is the largest comment the 16-bit length field allows, so the end record sits that far,
  // plus its own 22 bytes, from the end.
  const std::string longComment(65535, 'k');
  // Options are zip64 records, bytes before the archive, bytes after it, and the archive comment.
  // The second comment holds an end-record signature and 18 more bytes: a full-sized false end
  // record lying nearer the end than the real one. The 70000 junk bytes exceed the 65557 bytes
  // that a comment plus an end record can span.
  const variant variants[] = {
      {"plain", {}},
      {"comment holding an end signature", {false, "", "", "Kommentar PK\x05\x06" + std::string(18, '\x01')}},
      {"longest comment", {false, "", "", longComment}},
      {"stub before", {false, std::string(3000, 'M'), "", ""}},
      {"junk after", {false, "", std::string(70000, '\0'), ""}},
      {"zip64", {true, "", "", ""}},
      {"zip64 with stub and comment", {true, "MZ stub", "", "c"}},
      {"zip64 with junk after", {true, "", "trailing", ""}},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // Each variant is read once with no data descriptors and once with a descriptor on every
    // entry.
    for (bool descriptors : {false, true}) {
      auto entries = sampleEntries();
      for (auto& e : entries) e.dataDescriptor = descriptors;
      const readResult r = readAll(buildZip(entries, v.options), 4096);
      ASSERT_FALSE(r.failure) << *r.failure;
      ASSERT_EQ(r.entries.size(), 4u);
      EXPECT_EQ(r.entries[0].name, "setup-gui.ps1");
      EXPECT_EQ(r.entries[0].method, 0);
      EXPECT_EQ(r.data[0], "Write-Host 'hallo'\r\n");
      EXPECT_EQ(r.entries[1].method, 8);
      EXPECT_EQ(r.entries[1].uncompressedSize, bigText.size());
      // A compressed size below the uncompressed size shows the entry really went through deflate.
      EXPECT_LT(r.entries[1].compressedSize, bigText.size());
      EXPECT_EQ(r.data[1], bigText);
      EXPECT_TRUE(isFolderEntry(r.entries[2]));
      EXPECT_EQ(r.data[3], "");
    }
  }
}

TEST(ZipReader, TakesEntryFieldsFromTheCentralDirectory) {
  // The name carries a UTF-8 letter that must come back byte for byte, and the DOS attributes 0x21
  // must pass through unchanged.
  zipBuildEntry e{"Ordner/\xC3\x9C" "bersicht.txt", "abc"};
  e.hostSystem = testing::hostDos;
  e.externalAttributes = 0x21;
  const std::string bytes = buildZip({e}, {false, "12345", "", ""});
  const readResult r = readAll(bytes);
  ASSERT_FALSE(r.failure) << *r.failure;
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "Ordner/\xC3\x9C" "bersicht.txt");
  EXPECT_EQ(r.entries[0].hostSystem, 0u);
  EXPECT_EQ(r.entries[0].externalAttributes, 0x21u);
  EXPECT_EQ(r.entries[0].crc32, 0x352441C2u);
  EXPECT_EQ(r.entries[0].uncompressedSize, 3u);
  EXPECT_EQ(r.entries[0].localHeaderOffset, 5u);  // the stub before counts
}

TEST(ZipReader, EmptyArchiveHasNoEntries) {
  for (bool zip64 : {false, true}) {
    // An archive with no entries opens without error in both plain and zip64 form, and nextEntry
    // reports done at once.
    const readResult r = readAll(buildZip({}, {zip64, "", "", ""}));
    EXPECT_FALSE(r.failure);
    EXPECT_TRUE(r.entries.empty());
  }
}

// A trailing slash makes a folder for every host shown. Hosts 0, 11 and 14 use the DOS directory
// bit 0x10, and 0x30 still counts. Hosts 3 and 19 use the Unix mode in the upper 16 bits, whose
// file-type field must equal the directory type exactly. Host 10 counts only the slash, and host 0
// ignores a Unix mode.
TEST(ZipReader, FolderRuleByHostSystem) {
  struct folderCase {
    const char* name;
    unsigned host;
    std::uint32_t attributes;
    bool folder;
  };
  const folderCase cases[] = {
      {"sub/", 10, 0, true},
      {"sub/", 3, 0100644u << 16, true},
      {"sub", 0, 0x10, true},
      {"sub", 11, 0x10, true},
      {"sub", 14, 0x30, true},
      {"sub", 0, 0x20, false},
      {"sub", 3, 040755u << 16, true},
      {"sub", 19, 040700u << 16, true},
      {"sub", 3, 0x10, false},                  // the DOS bit means nothing from Unix
      {"sub", 3, (0120777u << 16) | 0x10, false},  // a symbolic link is a file
      {"sub", 3, 0060644u << 16, false},        // a block device is a file
      {"sub", 3, 0140755u << 16, false},        // a socket: more bits than a folder
      {"sub", 10, 0x10 | (040755u << 16), false},  // NTFS: only the slash counts
      {"sub", 0, 040755u << 16, false},
      {"sub\\", 0, 0, false},                   // a backslash does not make a folder
  };
  for (const auto& c : cases) {
    zipEntry e;
    e.name = c.name;
    e.hostSystem = c.host;
    e.externalAttributes = c.attributes;
    EXPECT_EQ(isFolderEntry(e), c.folder) << c.name << " host " << c.host << " attributes " << c.attributes;
  }
}

TEST(ZipReader, DamagedContainerEndsWithAnError) {
  const std::string good = buildZip(sampleEntries());
  // good64 has no comment either, so its zip64 end record starts 22 + 20 + 56 bytes from the end:
  // end record, zip64 locator and the 56-byte fixed zip64 end record. The last case shrinks its
  // zip64 extra, header id 1 with length 24, to length 8.
  const std::string good64 = buildZip(sampleEntries(), {true, "", "", ""});
  // buildZip without options writes no comment, so the end record is the last 22 bytes. In it the
  // disk number sits at +4, the entry counts at +8 and +10 and the directory offset at +16, all
  // little-endian.
  const std::size_t endAt = good.size() - 22;
  // Finds the first central directory header; its file name length sits at +28.
  const std::size_t directoryAt = good.find(std::string("PK\x01\x02", 4));
  // Takes the string by value, so each case patches its own copy and good stays intact.
  auto patched = [](std::string s, std::size_t at, std::string_view with) {
    s.replace(at, with.size(), with);
    return s;
  };
  struct damageCase {
    const char* name;
    std::string bytes;
    const char* failure;
  };
  // Input where no complete end record is found gives the not-an-archive error. A found end record
  // that points at a missing, misplaced or broken directory gives the directory error. The counts
  // of 9 are wrong because only 4 entries exist.
  const damageCase cases[] = {
      {"empty file", "", "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
      {"text", "Dies ist kein Archiv, sondern Text.\n", "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
      {"cut before the end record", good.substr(0, good.size() - 5), "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
      {"cut in the middle", good.substr(0, good.size() / 2), "kein ZIP-Archiv oder Archiv unvollst\xC3\xA4ndig"},
      {"only the end record", good.substr(endAt), "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt"},
      {"directory offset too far", patched(good, endAt + 16, std::string("\xFF\xFF\xFF\x00", 4)),
       "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt"},
      {"too many entries", patched(good, endAt + 8, std::string("\x09\x00\x09\x00", 4)),
       "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt"},
      {"directory signature", patched(good, directoryAt, "PK\x01\x09"),
       "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt"},
      {"name longer than the directory", patched(good, directoryAt + 28, std::string("\xFF\xFF", 2)),
       "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt"},
      {"second disk", patched(good, endAt + 4, std::string("\x01\x00", 2)),
       "mehrteilige ZIP-Archive werden nicht unterst\xC3\xBCtzt"},
      {"zip64 end record gone", patched(good64, good64.size() - 22 - 20 - 56, "XXXX"),
       "ZIP64-Verzeichnisende des Archivs ist besch\xC3\xA4" "digt"},
      {"zip64 extra too short",
       patched(good64, good64.find(std::string("\x01\x00\x18\x00", 4)), std::string("\x01\x00\x08\x00", 4)),
       "ZIP64-Angaben eines Eintrags sind besch\xC3\xA4" "digt"},
  };
  for (const auto& c : cases) {
    const readResult r = readAll(c.bytes);
    ASSERT_TRUE(r.failure) << c.name;
    EXPECT_EQ(*r.failure, c.failure) << c.name;
    // Every damage case fails in open or at the first nextEntry, so no entry is ever returned.
    EXPECT_TRUE(r.entries.empty()) << c.name << ": a damaged directory is found before any entry";
  }
}

TEST(ZipReader, MissingZip64ValueIsAnError) {
  // The central record says "see ZIP64 extra" but carries no such block.
  std::string bytes = buildZip({{"a.txt", "abc"}});
  const std::size_t at = bytes.find(std::string("PK\x01\x02", 4));
  // Offset 24 of the central header is the uncompressed size; 0xFFFFFFFF there sends the reader to
  // a zip64 extra that this entry lacks.
  bytes.replace(at + 24, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  const readResult r = readAll(bytes);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "ZIP64-Angaben eines Eintrags sind besch\xC3\xA4" "digt");
}

// Data is read in 5-byte chunks and dataBefore holds what came out first. For crc and shorter that
// is the whole 35-byte text, then the error. For longer the header claims 34: six reads give 30
// bytes, and the seventh would carry bytes 31 to 35, past the claim, so it fails without
// delivering them. Unsupported methods, the encryption flag, a bad local header and bad deflate
// data fail before any byte.
TEST(ZipReader, EntryDataIsVerified) {
  struct dataCase {
    const char* name;
    zipBuildEntry entry;
    std::string patchFrom;  // replaced in the archive bytes, when set
    std::string patchTo;
    const char* failure;
    std::string dataBefore;  // what the stream gave before the error
  };
  const std::string text = "Hallo Welt, Hallo Welt, Hallo Welt!";
  zipBuildEntry crc{"a.txt", text};
  crc.crc = 0x12345678;
  zipBuildEntry storedCrc = crc;
  storedCrc.method = 0;
  zipBuildEntry longer{"a.txt", text};
  longer.uncompressedSize = text.size() - 1;
  zipBuildEntry storedLonger = longer;
  storedLonger.method = 0;
  zipBuildEntry shorter{"a.txt", text};
  shorter.uncompressedSize = text.size() + 1;
  zipBuildEntry method{"a.txt", text};
  method.method = 12;
  zipBuildEntry lzma{"a.txt", text};
  lzma.method = 14;
  zipBuildEntry locked{"a.txt", text};
  // Flag bit 0 marks the entry encrypted; 0x0800, the UTF-8 name flag, is set beside it.
  locked.flags = 0x0801;
  zipBuildEntry garbage{"a.txt", "\xFF\xFF\xFF\xFF\xFF\xFF"};
  garbage.raw = true;  // not deflate data, though the method says so
  const dataCase cases[] = {
      {"crc deflated", crc, "", "", "Pr\xC3\xBC" "fsumme (CRC-32) eines Eintrags stimmt nicht", text},
      {"crc stored", storedCrc, "", "", "Pr\xC3\xBC" "fsumme (CRC-32) eines Eintrags stimmt nicht", text},
      {"longer deflated", longer, "", "", "Eintrag ist l\xC3\xA4nger als angegeben", text.substr(0, 30)},
      {"longer stored", storedLonger, "", "", "Eintrag ist l\xC3\xA4nger als angegeben", text.substr(0, 30)},
      {"shorter", shorter, "", "", "Eintrag ist k\xC3\xBCrzer als angegeben", text},
      {"method 12", method, "", "", "Kompressionsmethode 12 wird nicht unterst\xC3\xBCtzt", ""},
      {"method 14", lzma, "", "", "Kompressionsmethode 14 wird nicht unterst\xC3\xBCtzt", ""},
      {"encrypted", locked, "", "", "verschl\xC3\xBCsselte Eintr\xC3\xA4ge werden nicht unterst\xC3\xBCtzt", ""},
      {"local signature", {"a.txt", text}, std::string("PK\x03\x04", 4), "PK\x03\x05",
       "lokaler Eintragskopf ist besch\xC3\xA4" "digt", ""},
      {"deflate garbage", garbage, "", "", "komprimierte Daten sind besch\xC3\xA4" "digt", ""},
  };
  for (const auto& c : cases) {
    std::string bytes = buildZip({c.entry});
    // find hits the local header signature, which comes before the central directory; only its
    // last byte changes.
    if (!c.patchFrom.empty()) bytes.replace(bytes.find(c.patchFrom), c.patchTo.size(), c.patchTo);
    const readResult r = readAll(bytes, 5);
    ASSERT_TRUE(r.failure) << c.name;
    EXPECT_EQ(*r.failure, c.failure) << c.name;
    ASSERT_EQ(r.entries.size(), 1u) << c.name;
    EXPECT_EQ(r.data[0], c.dataBefore) << c.name;
  }
}

TEST(ZipReader, CutDeflateStreamAndDataPastTheEnd) {
  // The compressed size claims less than the stream needs: the data runs out.
  zipBuildEntry e{"a.txt", bigText};
  std::string bytes = buildZip({e});
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  const std::string realSize = bytes.substr(central + 20, 4);
  // Claims 16 compressed bytes, far fewer than the deflate stream of bigText needs, so inflating
  // runs out before the stream ends.
  bytes.replace(central + 20, 4, std::string("\x10\x00\x00\x00", 4));
  readResult r = readAll(bytes, 65536);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "komprimierte Daten sind unvollst\xC3\xA4ndig");

  // The compressed size claims more than the archive holds.
  bytes.replace(central + 20, 4, std::string("\x00\x00\x00\x7F", 4));
  r = readAll(bytes);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "Eintrag reicht \xC3\xBC" "ber das Ende des Archivs hinaus");

  // The local header offset points past the end.
  bytes.replace(central + 20, 4, realSize);
  // With the real size back, offset 42 holds the local header offset, set here to 0x70000000; the
  // reader rejects it as a directory error, not as a data error.
  bytes.replace(central + 42, 4, std::string("\x00\x00\x00\x70", 4));
  r = readAll(bytes);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "Inhaltsverzeichnis des Archivs ist besch\xC3\xA4" "digt");
}

TEST(ZipReader, ReadsLargeEntriesInFixedBuffers) {
  // Stored and deflated entries larger than every internal buffer, with
  // zip64 records, read through a small and a large caller buffer.
  std::string big;
  big.reserve(3 << 20);
  // A linear congruential generator with a fixed seed gives the same data on every run. About one
  // byte in seven is arbitrary and the rest come from four letters, so deflate can shrink the data
  // but not trivially.
  std::uint32_t x = 12345;
  while (big.size() < (3u << 20)) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>((x >> 16) % 7 == 0 ? (x >> 8) : 'a' + (x >> 24) % 4);
  }
  zipBuildEntry stored{"s.bin", big};
  stored.method = 0;
  zipBuildEntry deflated{"d.bin", big};
  // 1000 bytes splits each 3 MiB entry into thousands of reads; 1 MiB leaves only a few.
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 20}) {
    const readResult r = readAll(buildZip({stored, deflated}, {true, "", "", ""}), chunk);
    ASSERT_FALSE(r.failure) << *r.failure;
    ASSERT_EQ(r.data.size(), 2u);
    // EXPECT_TRUE on == keeps a failure from printing two 3 MiB strings.
    EXPECT_TRUE(r.data[0] == big);
    EXPECT_TRUE(r.data[1] == big);
  }
}

TEST(ZipReader, MissingArchiveFileIsAnError) {
  zipReader reader;
  const error e = reader.open(std::string("/nonexistent-korvanta/none.zip"));
  ASSERT_TRUE(e);
  // Only the fixed text ending in a colon and space is matched, wherever it appears in the
  // message.
  EXPECT_NE(e->find("kann nicht ge\xC3\xB6" "ffnet werden: "), std::string::npos) << *e;
}

}  // namespace
}  // namespace korvanta

namespace korvanta {
namespace {

// Archives written by another tool (Python's zipfile), kept as fuzzing seeds.
std::string seedPath(const char* name) {
#ifdef _WIN32
  const char* drive = "Z:";  // Wine's view of the host's root
#else
  const char* drive = "";
#endif
  // KORVANTA_SOURCE_DIR is a string literal macro joined to the path at compile time, so the seeds
  // are read from the source tree.
  return std::string(drive) + KORVANTA_SOURCE_DIR "/tests/fuzz-seeds/zip/" + name;
}

TEST(ZipReader, ReadsArchivesOfAnotherWriter) {
  struct seedCase {
    const char* file;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::string hallo;
  for (int i = 0; i < 40; ++i) hallo += "Hallo Welt ";
  std::string abc;
  for (int i = 0; i < 100; ++i) abc += "abc";
  const seedCase cases[] = {
      {"plain.zip", {{"setup-gui.ps1", "Write-Host hallo\r\n"}, {"connector/app.txt", hallo}, {"connector/leer/", ""}}},
      {"zip64-extra.zip", {{"big.txt", abc}, {"s.txt", "stored?"}}},
      {"zip64-end.zip", {{"a", "A"}, {"b", "B"}, {"c/", ""}}},
      {"stub.zip", {{"x.txt", "after a stub"}}},
      {"empty.zip", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    zipReader reader;
    ASSERT_FALSE(reader.open(seedPath(c.file)));
    zipDataStream stream;
    for (const auto& [name, data] : c.entries) {
      zipEntry e;
      // Starts true, so the check shows that nextEntry clears done rather than leaving it as it
      // was.
      bool done = true;
      ASSERT_FALSE(reader.nextEntry(e, done));
      ASSERT_FALSE(done);
      EXPECT_EQ(e.name, name);
      EXPECT_EQ(isFolderEntry(e), name.back() == '/');
      ASSERT_FALSE(stream.open(reader, e));
      std::string got;
      char buf[100];
      // n starts at 1 only to enter the loop; each read sets it, and a zero-byte read ends the
      // entry.
      for (std::size_t n = 1; n > 0;) {
        ASSERT_FALSE(stream.read(buf, sizeof buf, n));
        got.append(buf, n);
      }
      EXPECT_EQ(got, data);
    }
    zipEntry e;
    bool done = false;
    // After the listed entries the directory must be used up, with done set and no error.
    ASSERT_FALSE(reader.nextEntry(e, done));
    EXPECT_TRUE(done);
  }
}

}  // namespace
}  // namespace korvanta
