#pragma once
// The few file-system operations that extraction needs. Folder and output
// paths are cleaned Windows-form paths (win_path.h); each platform turns them
// into its native form only at the call: on Windows a UTF-16 path in the
// \\?\ form (\\?\UNC\ for a share), so that trailing dots and blanks and
// names like CON stay what the lexical rules saw and long paths work; on
// Linux backslashes become slashes. Errors carry the system's own text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvanta {

// Creates the folder and every missing parent (0755 on Linux, an ordinary
// folder on Windows); a folder that exists already is fine, and so is a link
// to one, a file of that name is an error. A bare root is taken as existing.
error createFolders(const std::string& windowsPath);

// What a single folder creation met; the walk over the parents is portable.
// link: a symbolic link or another reparse point stands at the name (it is
// not followed to see what it leads to).
enum class folderResult { made, exists, link, parentMissing, failed };
folderResult makeOneFolder(const std::string& windowsPath, std::string& failure);

// What stands at a path, not following a link at its end. On Windows a
// reparse point of any kind is a link, and so is a name the system places
// elsewhere (under Wine a host link to a file shows only that way).
enum class nodeKind { missing, folder, file, link };
error inspectNode(const std::string& windowsPath, nodeKind& kind);

// Removes the file (or the link itself) at the path; a missing one is fine.
error removeFile(const std::string& windowsPath);

// The path as the user reads it: Windows form on Windows, slashes on Linux.
std::string displayPath(const std::string& windowsPath);

// Reads exactly len bytes at offset from an open file (a descriptor, or a
// HANDLE as an integer) without moving a shared position; a file that ends
// before is an error. readOnlyFile and heldFile both read the archive so.
error readArchiveAt(std::intptr_t handle, std::uint64_t offset, void* buf, std::size_t len);

// Writes all len bytes to an open file (a descriptor, or a HANDLE as an
// integer) at its position; a failure names shownPath. outputFile and
// heldFile both write so.
error writeAll(std::intptr_t handle, const std::string& shownPath, const char* data, std::size_t len);

// The archive: opened read-only by the path as the caller gave it (UTF-8),
// read by offset. Closed by close() or on destruction.
class readOnlyFile {
 public:
  readOnlyFile() = default;
  ~readOnlyFile() { close(); }
  readOnlyFile(const readOnlyFile&) = delete;
  readOnlyFile& operator=(const readOnlyFile&) = delete;

  error open(const std::string& path);
  std::uint64_t size() const { return size_; }
  // Reads exactly len bytes at offset; a file that ends before is an error.
  error readAt(std::uint64_t offset, void* buf, std::size_t len);
  void close();

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE (-1 is INVALID_HANDLE_VALUE)
  std::uint64_t size_ = 0;
};

// One file being written, created new (0666 on Linux, an ordinary file on
// Windows): a name that exists already, a link included, is an error, so no
// earlier owner, access list or hard link of a file at that name survives.
// Closed by close() or on destruction; errors from closing are ignored.
class outputFile {
 public:
  outputFile() = default;
  ~outputFile() { close(); }
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;

  error create(const std::string& windowsPath);
  error write(const char* data, std::size_t len);
  void close();

 private:
  std::intptr_t handle_ = -1;
  std::string shownPath_;
};

}  // namespace korvanta
