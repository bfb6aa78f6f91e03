/*
 * Writes ZIP archives byte by byte for tests, with every field under the caller's control, and
 * gives the tests file helpers that take UTF-8 paths. buildZip appends each entry's local header,
 * data and optional data descriptor to the archive while it builds the matching central header in
 * a second string. It then appends that directory and the end records; each offset is the
 * archive's length at the moment an entry starts. deflateRaw supplies method 8 data. The file
 * helpers and scratchFolder all pass paths through checkedPath, so every helper turns the same
 * string into the same path.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace korvanta::testing {
namespace {

// Fields go out little-endian, low byte first, as the ZIP format wants: put32(out, 0x04034b50)
// appends 50 4b 03 04. A value wider than the field keeps only its low bits.
void put16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFFu);
  put32(out, v >> 32);
}

// Builds the path from UTF-8 through u8string; a path made from a plain std::string would, on
// Windows, be read in the active code page.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Inverse of fsPath: gives the path's characters back as UTF-8 bytes in a std::string.
std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32
// Verification goes through the \\?\ form, so that long paths are seen as
// they were written, not as the 260-character limit would let them.
std::filesystem::path checkedPath(const std::string& utf8) {
  std::filesystem::path p = fsPath(utf8);
  std::wstring w = p.wstring();
  // Extended-length paths take no '/' as separator, so every '/' becomes '\' before the prefix
  // goes on.
  std::replace(w.begin(), w.end(), L'/', L'\\');
  // Only a drive-absolute path such as C:\x gets the prefix, giving \\?\C:\x; relative and UNC
  // paths are returned as they came in.
  if (w.size() > 2 && w[1] == L':' && w[2] == L'\\') return std::filesystem::path(L"\\\\?\\" + w);
  return p;
}
#else
// Elsewhere the UTF-8 path is used as it is.
std::filesystem::path checkedPath(const std::string& utf8) { return fsPath(utf8); }
#endif

}  // namespace

// Negative window bits make zlib write bare deflate data, with no zlib header or checksum, which
// is what a method 8 entry holds. The buffer is sized by deflateBound so that one Z_FINISH call
// can end the stream; any other result throws after the buffer is cut to total_out and the stream
// is freed.
std::string deflateRaw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// The local and central headers of an entry are built from the same stored bytes, CRC, size and
// flags, so an overridden crc or uncompressedSize shows up in both. Example: a first entry named
// "a" with 3 stored bytes and no extra field takes 30 header bytes + 1 + 3, so the next entry's
// offset is 34.
std::string buildZip(const std::vector<zipBuildEntry>& entries, const zipBuildOptions& options) {
  std::string archive;  // offsets count from the start of the archive, without options.before
  std::string directory;
  for (const auto& e : entries) {
    // Only method 8 without raw is compressed here; for raw or any other method the data is stored
    // byte for byte.
    const std::string stored = e.method == 8 && !e.raw ? deflateRaw(e.data) : e.data;
    // Unless overridden, the CRC is taken over e.data as given, which for a raw entry are the
    // stored bytes.
    const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const std::uint64_t size = e.uncompressedSize.value_or(e.data.size());
    const std::uint64_t offset = archive.size();
    // Bit 3 (0x0008) is added to the entry's own flags whenever a data descriptor follows.
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));

    std::string localExtra;
    // In ZIP64 mode the local header's 32-bit sizes are 0xFFFFFFFF and the real ones sit in this
    // 20-byte block (id 1, length 16, uncompressed then compressed size); with a data descriptor
    // both are zero here too.
    if (options.zip64) {
      put16(localExtra, 0x0001);
      put16(localExtra, 16);
      put64(localExtra, e.dataDescriptor ? 0 : size);
      put64(localExtra, e.dataDescriptor ? 0 : stored.size());
    }
    put32(archive, 0x04034b50);
    put16(archive, options.zip64 ? 45 : 20);
    put16(archive, flags);
    put16(archive, e.method);
    put32(archive, 0);  // time and date
    // With a data descriptor the local header's CRC and sizes are zero and come after the data
    // instead.
    put32(archive, e.dataDescriptor ? 0 : crc);
    put32(archive, options.zip64 ? 0xFFFFFFFFu : (e.dataDescriptor ? 0 : stored.size()));
    put32(archive, options.zip64 ? 0xFFFFFFFFu : (e.dataDescriptor ? 0 : size));
    put16(archive, e.name.size());
    put16(archive, localExtra.size());
    archive += e.name;
    archive += localExtra;
    archive += stored;
    // The descriptor starts with its signature and carries 8-byte sizes in ZIP64 mode, 4-byte ones
    // otherwise.
    if (e.dataDescriptor) {
      put32(archive, 0x08074b50);
      put32(archive, crc);
      if (options.zip64) {
        put64(archive, stored.size());
        put64(archive, size);
      } else {
        put32(archive, stored.size());
        put32(archive, size);
      }
    }

    std::string centralExtra;
    if (options.zip64) {
      // A small unrelated block first: the reader must skip it.
      put16(centralExtra, 0x5455);
      put16(centralExtra, 5);
      centralExtra += std::string("\x01\0\0\0\0", 5);
      // The ZIP64 block of the central header holds 24 bytes: uncompressed size, compressed size
      // and local header offset, standing for the three fields written as 0xFFFFFFFF below.
      put16(centralExtra, 0x0001);
      put16(centralExtra, 24);
      put64(centralExtra, size);
      put64(centralExtra, stored.size());
      put64(centralExtra, offset);
    }
    put32(directory, 0x02014b50);
    // Version made by carries the host system in its high byte: hostUnix with version 20 gives (3
    // << 8) | 20 = 788.
    put16(directory, (e.hostSystem << 8) | (options.zip64 ? 45 : 20));
    put16(directory, options.zip64 ? 45 : 20);
    put16(directory, flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, options.zip64 ? 0xFFFFFFFFu : stored.size());
    put32(directory, options.zip64 ? 0xFFFFFFFFu : size);
    put16(directory, e.name.size());
    put16(directory, centralExtra.size());
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, e.externalAttributes);
    put32(directory, options.zip64 ? 0xFFFFFFFFu : offset);
    directory += e.name;
    directory += centralExtra;
  }

  // The directory starts where the last entry ended, counted without options.before; with a
  // 100-byte before it really lies at 100 + directoryOffset in the returned bytes.
  const std::uint64_t directoryOffset = archive.size();
  archive += directory;
  if (options.zip64) {
    const std::uint64_t end64Offset = archive.size();
    put32(archive, 0x06064b50);
    // 44 is the size of the rest of this record after its size field; the locator that follows
    // points back at the record and counts one disk.
    put64(archive, 44);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, entries.size());
    put64(archive, entries.size());
    put64(archive, directory.size());
    put64(archive, directoryOffset);
    put32(archive, 0x07064b50);
    put32(archive, 0);
    put64(archive, end64Offset);
    put32(archive, 1);
  }
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // In ZIP64 mode the classic end record holds only 0xFFFF and 0xFFFFFFFF markers, so counts, size
  // and offset must be taken from the ZIP64 record.
  put16(archive, options.zip64 ? 0xFFFF : entries.size());
  put16(archive, options.zip64 ? 0xFFFF : entries.size());
  put32(archive, options.zip64 ? 0xFFFFFFFFu : directory.size());
  put32(archive, options.zip64 ? 0xFFFFFFFFu : directoryOffset);
  put16(archive, options.comment.size());
  archive += options.comment;
  // With a non-empty after, the end record and comment are no longer the last bytes of the result.
  return options.before + archive + options.after;
}

// trunc replaces an existing file; an open or write failure leaves the stream failed and throws
// with the path.
void writeBinaryFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(checkedPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Returns nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readBinaryFile(const std::string& path) {
  std::ifstream in(checkedPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The error_code overloads turn a missing path or a file system error into false instead of an
// exception.
bool folderExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(checkedPath(path), ec);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(checkedPath(path), ec);
}

std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop never runs and the result is empty; an
  // error part way through stops it with the names read so far.
  for (std::filesystem::directory_iterator it(checkedPath(path), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(utf8Of(it->path().filename()));
  }
  // Sorted so tests can compare against a fixed list whatever order the directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

scratchFolder::scratchFolder() {
  // The static counter is shared by every scratchFolder in the process, so two made in the same
  // clock tick still get different names.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temp folder");
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // create_directory returns false when the name is taken, and the next attempt uses the next
  // counter value; after 100 failures the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p =
        temp / ("korvanta-zip-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
    if (std::filesystem::create_directory(p, ec)) {
      path_ = utf8Of(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

scratchFolder::~scratchFolder() {
  std::error_code ec;
  // Everything below path_ is removed; errors go into ec instead of leaving the destructor.
  std::filesystem::remove_all(checkedPath(path_), ec);
}

std::string scratchFolder::at(std::string_view relative) const {
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  std::string p = path_;
  p += sep;
  // Each '/' in relative becomes the native separator: at("a/b") on Windows gives path_ + "\a\b".
  for (char c : relative) p += c == '/' ? sep : c;
  return p;
}

}  // namespace korvanta::testing
