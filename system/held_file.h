#pragma once
// The downloaded archive, held in one handle from the first byte written to
// the last byte read. Nobody else may write, rename or remove it meanwhile:
// the setup runs elevated and unpacks what it holds into the installation
// folder, so the bytes it checks must be the bytes it extracts. It is
// created fresh (never an existing file, never through a link) and removed
// when the handle closes: on Windows by the system (delete-on-close, which
// also covers a process that ends mid-run), on Linux by close().
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvanta {

class heldFile {
 public:
  heldFile() = default;
  ~heldFile() { close(); }
  heldFile(const heldFile&) = delete;
  heldFile& operator=(const heldFile&) = delete;

  // Creates path (UTF-8), which must not exist yet: on Windows CREATE_NEW,
  // read and write, shared for reading only, deleted on close; on Linux
  // O_CREAT|O_EXCL|O_NOFOLLOW, 0666 before the umask. Errors name the path.
  error create(const std::string& path);
  bool isOpen() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

  // Appends at the end of what was written. All writes come before the
  // first read.
  error write(const char* data, std::size_t len);
  // The current size, read from the handle.
  error size(std::uint64_t& bytes) const;
  // Reads exactly len bytes at offset; a file that ends before is an error.
  error readAt(std::uint64_t offset, void* buf, std::size_t len) const;

  // Closes the handle and removes the file; errors are ignored.
  void close();

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE (-1 is INVALID_HANDLE_VALUE)
  std::string path_;
};

// For the process's exit path: Linux removes the file by its name now; on
// Windows nothing is to be done, since the system removes it when the
// process's handles close.
void removeHeldFileAtExit(const std::string& path);

}  // namespace korvanta
