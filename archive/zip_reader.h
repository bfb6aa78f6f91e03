#pragma once
// Our reader of the ZIP container; the inflating is zlib's. Built for hostile
// input: every offset and length is checked against the archive before it is
// used, a damaged or truncated archive ends with an error, and the memory it
// holds is fixed, whatever the sizes and number of the entries. Its error
// texts are short German phrases, shown behind "Connector konnte nicht
// entpackt werden: ".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "system/file_ops.h"

struct z_stream_s;

namespace korvanta {

// Where the reader takes its bytes from.
class zipSource {
 public:
  virtual ~zipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly len bytes at offset; the reader never asks past size().
  virtual error readAt(std::uint64_t offset, void* buf, std::size_t len) = 0;
};

// An archive held in memory (tests, fuzzing); the bytes must outlive it.
class memoryZipSource : public zipSource {
 public:
  explicit memoryZipSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  error readAt(std::uint64_t offset, void* buf, std::size_t len) override;

 private:
  std::string_view bytes_;
};

// An archive file, opened read-only.
class fileZipSource : public zipSource {
 public:
  error open(const std::string& path) { return file_.open(path); }
  std::uint64_t size() const override { return file_.size(); }
  error readAt(std::uint64_t offset, void* buf, std::size_t len) override { return file_.readAt(offset, buf, len); }

 private:
  readOnlyFile file_;
};

// One entry as the central directory describes it.
struct zipEntry {
  std::string name;                       // as stored, not checked
  unsigned hostSystem = 0;                // high byte of "version made by"
  std::uint32_t externalAttributes = 0;
  std::uint16_t flags = 0;                // general purpose bits
  std::uint16_t method = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t localHeaderOffset = 0;    // in the source, junk before the archive included
};

// Folder rule: a trailing slash; or the MS-DOS directory bit from hosts 0, 11
// and 14; or Unix type bits of a directory from hosts 3 and 19. Everything
// else, links and devices included, is a file.
bool isFolderEntry(const zipEntry& entry);

// The central directory, read entry by entry. open() walks it once to the end,
// so that a damaged directory is found before anything is extracted.
class zipReader {
 public:
  zipReader();
  ~zipReader();
  zipReader(const zipReader&) = delete;
  zipReader& operator=(const zipReader&) = delete;

  // Opens an archive file (UTF-8 path) or another source.
  error open(const std::string& path);
  error open(std::unique_ptr<zipSource> source);
  // Releases the source (closes the file); also done on destruction.
  void close();

  std::uint64_t entryCount() const { return entryCount_; }
  // The next entry in directory order; done is set, and entry left as it
  // was, after the last.
  error nextEntry(zipEntry& entry, bool& done);

  zipSource& source() { return *source_; }

 private:
  error fetch(std::uint64_t offset, std::size_t len, const unsigned char*& p);
  error findEnd();
  error tryEnd(std::uint64_t at);
  error readEntryAt(std::uint64_t& cursor, zipEntry& entry);
  error walkDirectory();

  std::unique_ptr<zipSource> source_;
  std::vector<unsigned char> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLen_ = 0;
  std::uint64_t base_ = 0;  // bytes before the archive
  std::uint64_t directoryStart_ = 0;
  std::uint64_t directoryEnd_ = 0;
  std::uint64_t entryCount_ = 0;
  std::uint64_t entriesRead_ = 0;
  std::uint64_t cursor_ = 0;
};

// The data of one entry, decompressed and verified. One object can be opened
// for entry after entry; its buffers are made once.
class zipDataStream {
 public:
  zipDataStream();
  ~zipDataStream();
  zipDataStream(const zipDataStream&) = delete;
  zipDataStream& operator=(const zipDataStream&) = delete;

  // Fails on encryption, a method other than stored (0) and deflated (8), or
  // a damaged local header.
  error open(zipReader& reader, const zipEntry& entry);
  // Fills up to cap bytes. got == 0 means the end, given only after the
  // length and the CRC-32 matched the central directory.
  error read(char* buf, std::size_t cap, std::size_t& got);
  void close();

 private:
  error finish();
  error fail(const char* text);  // remembers the error: later reads repeat it

  zipSource* source_ = nullptr;
  std::vector<unsigned char> input_;
  std::unique_ptr<z_stream_s> inflater_;
  bool inflaterReady_ = false;
  bool deflated_ = false;
  bool ended_ = false;        // deflate stream end seen
  bool finished_ = false;     // verified, reads give 0
  std::uint64_t position_ = 0;
  std::uint64_t compressedLeft_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t expectedSize_ = 0;
  std::uint32_t expectedCrc_ = 0;
  unsigned long crc_ = 0;
  error failure_;
};

}  // namespace korvanta
