#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/texts.h"
#include "system/file_ops.h"
#include "system/held_file.h"
#include "system/system_message.h"

namespace korvanta {

namespace {
std::string cause(int code) { return systemMessage(static_cast<unsigned long>(code)); }
}  // namespace

error heldFile::create(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fileNotCreatedText(path, cause(errno));
  handle_ = fd;
  path_ = path;
  return std::nullopt;
}

error heldFile::write(const char* data, std::size_t len) { return writeAll(handle_, path_, data, len); }

error heldFile::size(std::uint64_t& bytes) const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return fileSizeUnknownText(path_, cause(errno));
  bytes = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

error heldFile::readAt(std::uint64_t offset, void* buf, std::size_t len) const {
  return readArchiveAt(handle_, offset, buf, len);
}

void heldFile::close() {
  if (handle_ == -1) return;
  // By name: Linux has no delete-on-close. The name lies in a folder where
  // others cannot remove or replace our entry (the user's own, or a sticky
  // one like /tmp), so it still names this file.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

void removeHeldFileAtExit(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace korvanta
