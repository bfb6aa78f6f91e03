/*
 * Creates each level of a POSIX path, mode 0755.
 */
#include <errno.h>
#include <sys/stat.h>

#include "install/install_dir.h"
#include "install/system_message.h"

namespace korvanta {

error createInstallFolder(const std::string& dir) {
  // Every prefix that ends before a slash, then the whole path.
  for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    // For "/a/b" the steps are "/a", then "/a/b" once end is npos.
    const std::string step = dir.substr(0, end);
    if (::mkdir(step.c_str(), 0755) != 0) {
      const int code = errno;
      struct stat info {};
      // An existing directory passes; any other existing entry is reported as ENOTDIR.
      if (code != EEXIST || ::stat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "mkdir " + step + ": " + systemMessage(static_cast<unsigned long>(code == EEXIST ? ENOTDIR : code));
    }
    if (end == std::string::npos) return std::nullopt;
  }
}

}  // namespace korvanta
