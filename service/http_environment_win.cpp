#include <windows.h>

#include <string>

#include "core/utf16.h"
#include "service/http_proxy.h"

namespace korvanta {

// From the process environment block (GetEnvironmentVariableW), not the C
// run-time's copy, so a value set by the process itself is seen at once.
std::optional<std::string> httpEnvironmentVariable(const char* name) {
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return wideToUtf8(value);
}

}  // namespace korvanta
