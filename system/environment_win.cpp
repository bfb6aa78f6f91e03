#include <windows.h>

#include <vector>

#include "core/utf16.h"
#include "system/environment.h"

namespace korvanta {

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = utf8ToWide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: n is the size needed, the NUL included.
    if (n >= buffer.size()) {
      buffer.resize(n + 1);
      continue;
    }
    return wideToUtf8(std::wstring_view(buffer.data(), n));
  }
}

std::string systemDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return {};
    // Too small: n is the size needed, the NUL included.
    if (n >= buffer.size()) {
      buffer.resize(n + 1);
      continue;
    }
    return wideToUtf8(std::wstring_view(buffer.data(), n));
  }
}

}  // namespace korvanta
