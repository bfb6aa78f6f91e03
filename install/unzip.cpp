#include "install/unzip.h"

#include <memory>

#include "install/file_ops.h"
#include "install/win_path.h"
#include "install/zip_reader.h"

namespace korvanta {
namespace {

const char* const refusedPath = "ung\xC3\xBCltiger Dateipfad im Connector";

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

}  // namespace

error unzip(const std::string& archivePath, const std::string& destDir) {
  zipReader reader;  // closes the archive on every way out
  if (auto err = reader.open(archivePath)) return err;

  // On Linux the POSIX folder is read in Windows form too: its slashes are
  // separators, "/tmp/x" becomes the rooted "\tmp\x" and turns back into
  // "/tmp/x" at the file-system call.
  const std::string dest = cleanWindowsPath(destDir);
  const std::string prefix = containmentPrefix(dest);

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
      return std::string(refusedPath);
    }
    if (folder) {
      if (auto err = createFolders(target)) return err;
      continue;
    }
    if (auto err = createFolders(parentFolder(target))) return err;

    // The stream opens before the file and closes after it.
    if (auto err = stream.open(reader, entry)) return err;
    error copyError;
    {
      outputFile out;
      if (auto err = out.create(target)) {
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

}  // namespace korvanta
