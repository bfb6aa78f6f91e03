#include "archive/unzip.h"

#include <memory>
#include <unordered_set>

#include "core/texts.h"
#include "system/file_ops.h"
#include "system/folder_security.h"
#include "system/win_path.h"
#include "archive/zip_reader.h"

namespace korvanta {
namespace {

// Large reads and writes: the copy runs at the speed of inflate and the disk.
constexpr std::size_t copyBufferSize = 1024 * 1024;

// The folder a file entry's target lies in. The target is inside the
// destination and so has a separator after the destination's root.
std::string parentFolder(const std::string& target) {
  const std::size_t sep = target.rfind('\\');
  const std::size_t volLen = volumeLength(target);
  if (sep == volLen) return target.substr(0, sep + 1);  // the bare root
  return target.substr(0, sep);
}

error copyEntry(zipDataStream& stream, outputFile& out, char* buffer) {
  for (;;) {
    std::size_t got = 0;
    if (auto err = stream.read(buffer, copyBufferSize, got)) return err;
    if (got == 0) return {};
    if (auto err = out.write(buffer, got)) return err;
  }
}

// The folders entries pass through: the destination and every element below
// it is made or checked once, each an existing folder that is no link. What
// lies above the destination is not this walk's business.
class folderWalk {
 public:
  explicit folderWalk(std::string dest) : dest_(std::move(dest)) {}

  // folder is the destination or lies below it (a cleaned path).
  error enter(const std::string& folder) {
    if (ready_.count(folder) != 0) return {};
    if (ready_.empty()) {
      if (auto err = createFolders(dest_)) return err;
      nodeKind kind = nodeKind::missing;
      if (auto err = inspectNode(dest_, kind)) return err;
      if (kind == nodeKind::link) return linkRefusedText(displayPath(dest_));
      ready_.insert(dest_);
    }
    // Element by element, from the destination down.
    std::size_t end = dest_.size();
    while (end < folder.size()) {
      std::size_t next = folder.find('\\', end + 1);
      if (next == std::string::npos) next = folder.size();
      end = next;
      const std::string step = folder.substr(0, end);
      if (ready_.count(step) != 0) continue;
      std::string failure;
      switch (makeOneFolder(step, failure)) {
        case folderResult::made:
        case folderResult::exists:
          ready_.insert(step);
          break;
        case folderResult::link:
          return linkRefusedText(displayPath(step));
        default:
          return failure;
      }
    }
    return {};
  }

 private:
  std::string dest_;
  std::unordered_set<std::string> ready_;
};

// A file the archive names is written anew: what stands at its name goes
// first, and a link there ends the extraction.
error clearTarget(const std::string& target) {
  nodeKind kind = nodeKind::missing;
  if (auto err = inspectNode(target, kind)) return err;
  if (kind == nodeKind::link) return linkRefusedText(displayPath(target));
  // A folder stays; creating the file then fails with the system's text.
  if (kind == nodeKind::file) return removeFile(target);
  return {};
}

error extract(zipReader& reader, const std::string& destDir) {
  // On Linux the POSIX folder is read in Windows form too: its slashes are
  // separators, "/tmp/x" becomes the rooted "\tmp\x" and turns back into
  // "/tmp/x" at the file-system call.
  const std::string dest = cleanWindowsPath(destDir);
  const std::string prefix = containmentPrefix(dest);
  folderWalk folders(dest);

  zipDataStream stream;
  std::unique_ptr<char[]> buffer;
  zipEntry entry;
  for (;;) {
    bool done = false;
    if (auto err = reader.nextEntry(entry, done)) return err;
    if (done) return {};

    const bool folder = isFolderEntry(entry);
    const std::string target = joinWindowsPath(dest, entry.name);
    // A NUL would cut the path short at the system call, after the check.
    if (entry.name.find('\0') != std::string::npos ||
        !isContained(prefix, folder ? target + '\\' : target)) {
      return std::string(refusedEntryPathText);
    }
    if (folder) {
      if (auto err = folders.enter(target)) return err;
      continue;
    }
    if (auto err = folders.enter(parentFolder(target))) return err;

    // The stream opens before the file and closes after it.
    if (auto err = stream.open(reader, entry)) return err;
    error copyError;
    {
      outputFile out;
      error err = clearTarget(target);
      if (!err) err = out.create(target);
      if (err) {
        stream.close();
        return err;
      }
      if (!buffer) buffer = std::make_unique<char[]>(copyBufferSize);
      copyError = copyEntry(stream, out, buffer.get());
    }
    stream.close();
    if (copyError) return copyError;
  }
}

// Reads the held archive through its own handle; the file outlives the reader.
class heldZipSource : public zipSource {
 public:
  heldZipSource(const heldFile& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  error readAt(std::uint64_t offset, void* buf, std::size_t len) override { return file_.readAt(offset, buf, len); }

 private:
  const heldFile& file_;
  std::uint64_t size_;
};

}  // namespace

error unzip(const std::string& archivePath, const std::string& destDir) {
  zipReader reader;  // closes the archive on every way out
  if (auto err = reader.open(archivePath)) return err;
  return extract(reader, destDir);
}

error unzip(const heldFile& archive, const std::string& destDir) {
  std::uint64_t size = 0;
  if (auto err = archive.size(size)) return err;
  zipReader reader;
  if (auto err = reader.open(std::make_unique<heldZipSource>(archive, size))) return err;
  return extract(reader, destDir);
}

}  // namespace korvanta
