#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/owner_only_file.h"
#include "system/system_message.h"

namespace korvanta {

namespace {
std::string failure(const char* step, const std::string& path, int code) {
  return std::string(step) + " " + path + ": " + systemMessage(static_cast<unsigned long>(code));
}
}  // namespace

error writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
  // Always a new file: never one that someone else placed under the
  // predictable name in a shared temporary directory, nor a link there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure("open", path, errno);
  const auto fail = [&](const char* step, int code, bool open) -> error {
    if (open) ::close(fd);
    ::unlink(path.c_str());
    return failure(step, path, code);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno, true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("close", errno, false);
  return std::nullopt;
}

}  // namespace korvanta
