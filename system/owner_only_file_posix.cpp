#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/texts.h"
#include "system/owner_only_file.h"
#include "system/system_message.h"

namespace korvanta {

namespace {
std::string cause(int code) { return systemMessage(static_cast<unsigned long>(code)); }
}  // namespace

error writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
  // Always a new file: never one that someone else placed under the
  // predictable name in a shared temporary directory, nor a link there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fileNotCreatedText(path, cause(errno));
  const auto fail = [&](std::string text, bool open) -> error {
    if (open) ::close(fd);
    ::unlink(path.c_str());
    return text;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileNotWrittenText(path, cause(errno)), true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(fileNotClosedText(path, cause(errno)), false);
  return std::nullopt;
}

}  // namespace korvanta
