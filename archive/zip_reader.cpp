/*
 * Reads a ZIP container from a zipSource and streams out the data of its entries. findEnd scans
 * backwards for the end record, and tryEnd checks each candidate, following a ZIP64 locator if one
 * sits right before it, and fixes where the directory lies and how many bytes precede the archive.
 * open then has walkDirectory read every central record once. After that, nextEntry reads them
 * again from the start through the bounded window that fetch keeps. zipDataStream starts at an
 * entry's local header, copies stored data or raw-inflates deflated data with zlib, counts length
 * and CRC-32, and reports the end only after both match; a stream's failure is kept and repeated.
 */
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/texts.h"

namespace korvanta {
namespace {

// Signatures of the ZIP records; the sizes below cover only each record's fixed part, before any
// name, extra or comment bytes.
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t locatorSignature = 0x07064b50;
constexpr std::size_t endSize = 22;
constexpr std::size_t locatorSize = 20;
constexpr std::size_t end64Size = 56;
constexpr std::size_t centralSize = 46;
constexpr std::size_t localSize = 30;

// Large enough for the longest central directory record (46 bytes and three
// fields of at most 65,535 bytes each).
constexpr std::size_t windowSize = 256 * 1024;
// Compressed bytes per source read while inflating; a stream's input buffer never grows past this.
constexpr std::size_t inputSize = 256 * 1024;
// How far before the end of the file the end record is sought: the longest
// comment and then some room for bytes appended after the archive.
constexpr std::uint64_t endSearchSpan = 1024 * 1024;

// Little-endian field decoders; the caller guarantees 2, 4 or 8 readable bytes at p.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Fills the ZIP64 values that the central record marks as "see extra field",
// in the order the format gives them. Other extra blocks are skipped; a
// malformed tail of the extra field is ignored, as long as nothing needed is
// missing.
error readZip64Extra(const unsigned char* extra, std::size_t len, bool needUncompressed, bool needCompressed,
                     bool needOffset, bool needDisk, zipEntry& entry, std::uint32_t& disk) {
  // When no value is marked, a missing or broken ZIP64 block does not matter.
  if (!needUncompressed && !needCompressed && !needOffset && !needDisk) return {};
  std::size_t i = 0;
  // i never passes len, since it only advances by a blockLen already checked against len - i, so
  // the subtraction cannot wrap; e.g. len 10 with one 4-byte block leaves 2 bytes and ends the
  // loop.
  while (len - i >= 4) {
    const std::uint16_t tag = le16(extra + i);
    const std::uint16_t blockLen = le16(extra + i + 2);
    i += 4;
    // A block claiming more than remains is treated as the end, so reading never leaves extra +
    // len.
    if (blockLen > len - i) break;
    // The ZIP64 block holds only the marked values, packed in this order; with only the offset
    // marked, its first 8 bytes are the offset.
    if (tag == 0x0001) {
      const unsigned char* p = extra + i;
      std::size_t left = blockLen;
      auto take64 = [&](std::uint64_t& v) {
        if (left < 8) return false;
        v = le64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (needUncompressed && !take64(entry.uncompressedSize)) return std::string(entry64DamagedText);
      if (needCompressed && !take64(entry.compressedSize)) return std::string(entry64DamagedText);
      if (needOffset && !take64(entry.localHeaderOffset)) return std::string(entry64DamagedText);
      if (needDisk) {
        // The disk number is 4 bytes and comes last, so p is not advanced.
        if (left < 4) return std::string(entry64DamagedText);
        disk = le32(p);
      }
      // The first ZIP64 block decides; any later one is not looked at.
      return {};
    }
    i += blockLen;
  }
  return std::string(entry64DamagedText);
}

}  // namespace

error memoryZipSource::readAt(std::uint64_t offset, void* buf, std::size_t len) {
  // Checked in two steps so that offset + len is never formed and cannot overflow.
  if (offset > bytes_.size() || len > bytes_.size() - offset) return std::string(archiveEndsEarlyText);
  if (len > 0) std::memcpy(buf, bytes_.data() + offset, len);
  return {};
}

bool isFolderEntry(const zipEntry& entry) {
  if (!entry.name.empty() && entry.name.back() == '/') return true;
  switch (entry.hostSystem) {
    case 0:   // MS-DOS
    case 11:  // NTFS written as VFAT by some tools
    case 14:  // VFAT
      return (entry.externalAttributes & 0x10) != 0;
    case 3:   // Unix
    case 19:  // OS X
      // Unix modes sit in the upper 16 bits; e.g. mode 040755 is 0x41ED, and its type bits 0x4000
      // mean a directory.
      return ((entry.externalAttributes >> 16) & 0xF000) == 0x4000;
    default:
      return false;
  }
}

zipReader::zipReader() = default;
zipReader::~zipReader() { close(); }

// Only the source, window and counts are reset; the directory positions and base_ are set again by
// the next open before use, and a closed reader's nextEntry fails because source_ is null.
void zipReader::close() {
  source_.reset();
  window_.clear();
  window_.shrink_to_fit();
  windowLen_ = 0;
  entryCount_ = 0;
  entriesRead_ = 0;
}

error zipReader::open(const std::string& path) {
  auto file = std::make_unique<fileZipSource>();
  if (auto err = file->open(path)) return err;
  return open(std::move(file));
}

error zipReader::open(std::unique_ptr<zipSource> source) {
  // Closing first lets one reader be opened again; on any failure below it is closed again, so
  // nextEntry then reports it as not open.
  close();
  source_ = std::move(source);
  // No bigger than the archive: small archives cost little.
  window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(windowSize, std::max<std::uint64_t>(source_->size(), 64))));
  error err = findEnd();
  if (!err) err = walkDirectory();
  if (err) close();
  return err;
}

// Both tests subtract instead of adding so nothing overflows. The pointer handed back stays valid
// only until the next fetch refills the window.
error zipReader::fetch(std::uint64_t offset, std::size_t len, const unsigned char*& p) {
  if (offset >= windowStart_ && offset - windowStart_ <= windowLen_ && len <= windowLen_ - (offset - windowStart_)) {
    p = window_.data() + (offset - windowStart_);
    return {};
  }
  const std::uint64_t size = source_->size();
  // A request longer than the window cannot be served; with a small archive the window is as large
  // as the whole file, so only a length that passes the file is refused.
  if (len > window_.size() || offset > size || len > size - offset) return std::string(directoryDamagedText);
  // Cleared before the read, so a failed read cannot leave a window that still claims the old
  // offset.
  windowLen_ = 0;
  // A miss reads as much as fits from offset on, so the records that follow in directory order
  // come from the same read.
  const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size - offset));
  if (auto err = source_->readAt(offset, window_.data(), fill)) return err;
  windowStart_ = offset;
  windowLen_ = fill;
  p = window_.data();
  return {};
}

error zipReader::findEnd() {
  const std::uint64_t size = source_->size();
  if (size < endSize) return std::string(notZipText);
  // E.g. a 5,000,000-byte file is searched down to 3,951,402; a file of 100 bytes is searched from
  // 0.
  const std::uint64_t lowest = size - endSize > endSearchSpan ? size - endSize - endSearchSpan : 0;
  // Scanned backwards in chunks of the window; candidates are checked with
  // small reads of their own, so that the chunk stays valid.
  error firstReason;
  std::uint64_t hi = size;
  for (;;) {
    const std::uint64_t lo = std::max<std::uint64_t>(lowest, hi > window_.size() ? hi - window_.size() : 0);
    const std::size_t len = static_cast<std::size_t>(hi - lo);
    // Fewer than 4 bytes cannot hold a signature.
    if (len < 4) break;
    if (auto err = source_->readAt(lo, window_.data(), len)) return err;
    // Candidates run from hi - 4 down to lo, so the last signature in the file is tried first; one
    // that fails, such as a chance match inside a comment, is passed over.
    for (std::uint64_t c = hi - 3; c-- > lo;) {
      if (c + endSize > size || le32(window_.data() + (c - lo)) != endSignature) continue;
      error reason = tryEnd(c);
      if (!reason) {
        // The window now holds scan bytes that do not match windowStart_, so fetch must not take
        // them as cached.
        windowLen_ = 0;
        return {};
      }
      if (!firstReason) firstReason = reason;
    }
    if (lo == lowest) break;
    // The next chunk ends 3 bytes into this one, so a signature starting at lo - 1, lo - 2 or lo -
    // 3 is seen whole, and no position is tried twice.
    hi = lo + 3;  // a signature may straddle the chunks
  }
  windowLen_ = 0;
  return firstReason ? firstReason : error(notZipText);
}

error zipReader::tryEnd(std::uint64_t at) {
  unsigned char end[endSize];
  if (auto err = source_->readAt(at, end, endSize)) return err;
  std::uint64_t disk = le16(end + 4);
  std::uint64_t directoryDisk = le16(end + 6);
  std::uint64_t onThisDisk = le16(end + 8);
  std::uint64_t total = le16(end + 10);
  std::uint64_t directorySize = le32(end + 12);
  std::uint64_t directoryOffset = le32(end + 16);
  // The directory ends where the end records begin.
  std::uint64_t directoryLimit = at;

  unsigned char locator[locatorSize];
  // Without room before the end record the locator is neither read nor looked at.
  if (at >= locatorSize) {
    if (auto err = source_->readAt(at - locatorSize, locator, locatorSize)) return err;
  }
  if (at >= locatorSize && le32(locator) == locatorSignature) {
    // The disk holding the ZIP64 end record must be 0 and the disk total at most 1.
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1) return std::string(multiDiskText);
    const std::uint64_t locatorAt = at - locatorSize;
    // The ZIP64 end record is where the locator says, unless bytes before
    // the archive shift it; then it is the fixed-size record right before
    // the locator.
    const std::uint64_t recorded = le64(locator + 8);
    const std::uint64_t candidates[2] = {recorded, locatorAt >= end64Size ? locatorAt - end64Size : recorded};
    unsigned char record[end64Size];
    bool found = false;
    for (std::uint64_t c : candidates) {
      // A candidate must end at or before the locator; testing c > locatorAt first keeps the
      // subtraction from wrapping.
      if (c > locatorAt || locatorAt - c < end64Size) continue;
      if (auto err = source_->readAt(c, record, end64Size)) return err;
      if (le32(record) == end64Signature) {
        directoryLimit = c;
        found = true;
        break;
      }
    }
    if (!found) return std::string(end64DamagedText);
    disk = le32(record + 16);
    directoryDisk = le32(record + 20);
    onThisDisk = le64(record + 24);
    total = le64(record + 32);
    directorySize = le64(record + 40);
    directoryOffset = le64(record + 48);
  }

  // Only single-disk archives: every entry must be on this disk.
  if (disk != 0 || directoryDisk != 0 || onThisDisk != total) return std::string(multiDiskText);
  if (directorySize > directoryLimit || directoryOffset > directoryLimit - directorySize) {
    return std::string(directoryDamagedText);
  }
  // Each central record takes at least 46 bytes, so e.g. a 460-byte directory can hold at most 10
  // entries; this bounds the walk by real bytes.
  if (total > directorySize / centralSize) return std::string(directoryDamagedText);

  // Offsets count from the start of the archive. Bytes before it (a stub
  // program, say) show as a directory that ends before the end record.
  const std::uint64_t shift = directoryLimit - directorySize - directoryOffset;
  if (total == 0) {
    base_ = shift;
    directoryStart_ = directoryEnd_ = directoryLimit;
    entryCount_ = 0;
    return {};
  }
  // The recorded offset is tried before the shifted one; the first that shows a central signature
  // fixes base_. Since total > 0 means the directory is at least 46 bytes, both reads of 4 bytes
  // lie before the limit.
  for (std::uint64_t base : {std::uint64_t{0}, shift}) {
    const std::uint64_t start = base + directoryOffset;
    unsigned char sig[4];
    if (auto err = source_->readAt(start, sig, 4)) return err;
    if (le32(sig) == centralSignature) {
      base_ = base;
      directoryStart_ = start;
      directoryEnd_ = start + directorySize;
      entryCount_ = total;
      return {};
    }
  }
  return std::string(directoryDamagedText);
}

// Two fetches: the fixed part to learn the three lengths, then the whole record so that name and
// extra field lie together; the second one usually hits the window.
error zipReader::readEntryAt(std::uint64_t& cursor, zipEntry& entry) {
  if (cursor > directoryEnd_ || directoryEnd_ - cursor < centralSize) return std::string(directoryDamagedText);
  const unsigned char* p = nullptr;
  if (auto err = fetch(cursor, centralSize, p)) return err;
  if (le32(p) != centralSignature) return std::string(directoryDamagedText);
  const std::size_t nameLen = le16(p + 28);
  const std::size_t extraLen = le16(p + 30);
  const std::size_t commentLen = le16(p + 32);
  // At most 46 + 3 × 65,535 = 196,651 bytes, which always fits the window.
  const std::size_t recordLen = centralSize + nameLen + extraLen + commentLen;
  if (directoryEnd_ - cursor < recordLen) return std::string(directoryDamagedText);
  if (auto err = fetch(cursor, recordLen, p)) return err;

  entry.hostSystem = p[5];
  entry.flags = le16(p + 8);
  entry.method = le16(p + 10);
  entry.crc32 = le32(p + 16);
  entry.compressedSize = le32(p + 20);
  entry.uncompressedSize = le32(p + 24);
  std::uint32_t disk = le16(p + 34);
  entry.externalAttributes = le32(p + 38);
  entry.localHeaderOffset = le32(p + 42);
  entry.name.assign(reinterpret_cast<const char*>(p + centralSize), nameLen);
  // An all-ones 32-bit size or offset, or 16-bit disk, means the real value is in the ZIP64 block.
  if (auto err = readZip64Extra(p + centralSize + nameLen, extraLen, entry.uncompressedSize == 0xFFFFFFFFu,
                                entry.compressedSize == 0xFFFFFFFFu, entry.localHeaderOffset == 0xFFFFFFFFu,
                                disk == 0xFFFFu, entry, disk)) {
    return err;
  }
  if (disk != 0) return std::string(multiDiskText);
  const std::uint64_t size = source_->size();
  // base_ never exceeds the size, so size - base_ cannot wrap; the offset is then made relative to
  // the source.
  if (entry.localHeaderOffset > size - base_) return std::string(directoryDamagedText);
  entry.localHeaderOffset += base_;
  // The cursor moves only when the whole record was read; a failed call may leave entry partly
  // filled.
  cursor += recordLen;
  return {};
}

// Every record is parsed into one scratch entry and dropped, so a damaged directory fails open
// while memory stays the same for any number of entries; afterwards nextEntry starts over.
error zipReader::walkDirectory() {
  std::uint64_t cursor = directoryStart_;
  zipEntry entry;
  for (std::uint64_t i = 0; i < entryCount_; ++i) {
    if (auto err = readEntryAt(cursor, entry)) return err;
  }
  cursor_ = directoryStart_;
  entriesRead_ = 0;
  return {};
}

error zipReader::nextEntry(zipEntry& entry, bool& done) {
  done = false;
  if (!source_) return std::string(archiveNotOpenText);
  if (entriesRead_ == entryCount_) {
    done = true;
    return {};
  }
  if (auto err = readEntryAt(cursor_, entry)) return err;
  ++entriesRead_;
  return {};
}

zipDataStream::zipDataStream() = default;

zipDataStream::~zipDataStream() {
  // zlib's state is released only if inflateInit2 succeeded.
  if (inflaterReady_) inflateEnd(inflater_.get());
}

// The inflater and input buffer stay for the next entry; a read after close reports the stream as
// not open.
void zipDataStream::close() {
  source_ = nullptr;
  failure_.reset();
}

error zipDataStream::fail(const char* text) {
  failure_ = text;
  return failure_;
}

error zipDataStream::open(zipReader& reader, const zipEntry& entry) {
  // Clears a failure left from the entry before.
  close();
  if ((entry.flags & 0x0001) != 0) return std::string(encryptedText);
  if (entry.method != 0 && entry.method != 8) {
    return unsupportedMethodText(entry.method);
  }
  zipSource& source = reader.source();
  const std::uint64_t size = source.size();
  const std::uint64_t at = entry.localHeaderOffset;
  if (at > size || size - at < localSize) return std::string(localHeaderDamagedText);
  unsigned char header[localSize];
  if (auto err = source.readAt(at, header, localSize)) return err;
  if (le32(header) != localSignature) return std::string(localHeaderDamagedText);
  // The local name and extra lengths may differ from the central record's, so the data start comes
  // from this header; it cannot overflow, since at ≤ size - 30.
  const std::uint64_t dataStart = at + localSize + le16(header + 26) + le16(header + 28);
  if (dataStart > size) return std::string(localHeaderDamagedText);
  if (entry.compressedSize > size - dataStart) return std::string(entryPastEndText);

  deflated_ = entry.method == 8;
  if (deflated_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, entry.compressedSize));
    // The buffer only grows, to at least 64 bytes; e.g. a 1 KB entry makes it 1,024 bytes, and a
    // later 1 MB entry grows it to 256 KB.
    if (input_.size() < want || input_.empty()) input_.resize(std::max<std::size_t>(want, 64));
    if (!inflater_) inflater_ = std::make_unique<z_stream_s>();
    if (!inflaterReady_) {
      *inflater_ = z_stream_s{};
      // Negative window bits select raw deflate, without the zlib header and trailer, as ZIP
      // stores it.
      if (inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK) return std::string(noMemoryText);
      inflaterReady_ = true;
    } else if (inflateReset(inflater_.get()) != Z_OK) {
      return std::string(noMemoryText);
    }
    inflater_->next_in = input_.data();
    // Nothing is buffered yet, so the first read fetches input.
    inflater_->avail_in = 0;
  }
  source_ = &source;
  ended_ = false;
  finished_ = false;
  position_ = dataStart;
  compressedLeft_ = entry.compressedSize;
  produced_ = 0;
  expectedSize_ = entry.uncompressedSize;
  expectedCrc_ = entry.crc32;
  crc_ = ::crc32(0L, Z_NULL, 0);
  return {};
}

error zipDataStream::finish() {
  // Length is checked before the CRC, so a cut entry reports as too short.
  if (produced_ != expectedSize_) return fail(entryTooShortText);
  if (crc_ != expectedCrc_) return fail(crcMismatchText);
  finished_ = true;
  return {};
}

error zipDataStream::read(char* buf, std::size_t cap, std::size_t& got) {
  got = 0;
  if (failure_) return failure_;
  if (source_ == nullptr) return std::string(archiveNotOpenText);
  // After verification, and for cap 0, got stays 0 with no error.
  if (finished_ || cap == 0) return {};
  // Never more per call than a zlib length can say.
  cap = std::min<std::size_t>(cap, 1u << 30);

  if (!deflated_) {
    if (compressedLeft_ == 0) return finish();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, compressedLeft_));
    // Stored data must be exactly as long as recorded; e.g. 150 stored bytes against an expected
    // 100 fail here before any read, while too few reach finish and fail as too short.
    if (n > expectedSize_ - produced_) return fail(entryTooLongText);
    if (auto err = source_->readAt(position_, buf, n)) {
      // A source error is kept as it is, so later reads repeat it.
      failure_ = err;
      return err;
    }
    position_ += n;
    compressedLeft_ -= n;
    produced_ += n;
    crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
    got = n;
    return {};
  }

  z_stream_s& z = *inflater_;
  for (;;) {
    if (ended_) return finish();
    // Input is fetched only once zlib has used all it had.
    if (z.avail_in == 0 && compressedLeft_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), compressedLeft_));
      if (auto err = source_->readAt(position_, input_.data(), n)) {
        failure_ = err;
        return err;
      }
      position_ += n;
      compressedLeft_ -= n;
      z.next_in = input_.data();
      z.avail_in = static_cast<uInt>(n);
    }
    // Kept so that a call that neither consumed input nor produced output counts as stalled.
    const uInt inBefore = z.avail_in;
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = static_cast<uInt>(cap);
    const int r = inflate(&z, Z_NO_FLUSH);
    const std::size_t out = cap - z.avail_out;
    if (r == Z_STREAM_END) {
      ended_ = true;
    } else if (r == Z_BUF_ERROR || (r == Z_OK && out == 0 && z.avail_in == inBefore)) {
      // No progress: the compressed data ran out before its end mark.
      if (compressedLeft_ == 0 && z.avail_in == 0) return fail(dataTruncatedText);
      return fail(dataDamagedText);
    } else if (r != Z_OK) {
      // Any other zlib code means the data is damaged, except lack of memory.
      return fail(r == Z_MEM_ERROR ? noMemoryText : dataDamagedText);
    }
    // Output is handed back even in the call that saw the stream end; finish runs on the next
    // call.
    if (out > 0) {
      // Checked before counting, so produced_ never exceeds the recorded size.
      if (out > expectedSize_ - produced_) return fail(entryTooLongText);
      produced_ += out;
      crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(out));
      got = out;
      return {};
    }
    // Otherwise zlib used input without giving output yet, and the loop fetches more.
    if (!ended_ && z.avail_in == 0 && compressedLeft_ == 0) return fail(dataTruncatedText);
  }
}

}  // namespace korvanta
