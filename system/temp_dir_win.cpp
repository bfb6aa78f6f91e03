#include <windows.h>

#include <vector>

#include "core/utf16.h"
#include "system/system_message.h"
#include "system/temp_files.h"

namespace korvanta {

error systemTempDirectory(std::string& dir) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return systemMessage(GetLastError());
    if (n >= buffer.size()) {
      buffer.resize(n + 1);
      continue;
    }
    // The trailing backslash goes when the name is joined to it.
    dir = wideToUtf8(std::wstring_view(buffer.data(), n));
    return std::nullopt;
  }
}

void removeTempFile(const std::string& path) { DeleteFileW(utf8ToWide(path).c_str()); }

void removeTempFileAtExit(const std::string& path, bool now) {
  const std::wstring wide = utf8ToWide(path);
  if (now && (DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)) return;
  // Needs administrator rights, which the program has.
  MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace korvanta
