#include "system/file_ops.h"

#include "system/win_path.h"

namespace korvanta {

error createFolders(const std::string& windowsPath) {
  const std::size_t volLen = volumeLength(windowsPath);
  const std::size_t rootLen = volLen + (volLen < windowsPath.size() && windowsPath[volLen] == '\\' ? 1 : 0);
  if (windowsPath.size() <= rootLen) return {};

  // Walk up until a folder exists or could be made, then down again. A loop,
  // not recursion: an entry name may hold thousands of elements.
  std::string failure;
  std::size_t end = windowsPath.size();
  for (;;) {
    // A link above the destination is the system's business (the extraction
    // checks the destination and what lies below it).
    const folderResult r = makeOneFolder(windowsPath.substr(0, end), failure);
    if (r == folderResult::made || r == folderResult::exists || r == folderResult::link) break;
    if (r == folderResult::failed) return failure;
    const std::size_t sep = windowsPath.rfind('\\', end - 1);
    if (sep == std::string::npos || sep < rootLen) return failure;
    end = sep;
  }
  while (end < windowsPath.size()) {
    std::size_t next = windowsPath.find('\\', end + 1);
    if (next == std::string::npos) next = windowsPath.size();
    end = next;
    const folderResult r = makeOneFolder(windowsPath.substr(0, end), failure);
    if (r != folderResult::made && r != folderResult::exists && r != folderResult::link) return failure;
  }
  return {};
}

}  // namespace korvanta
