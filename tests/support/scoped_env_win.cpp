/*
 * Reads and sets variables in the process environment block through the wide API, converting names
 * and values between UTF-8 and UTF-16.
 */
#include <windows.h>

#include "tests/support/scoped_env.h"

namespace korvanta::testing {

namespace {

std::wstring wide(const std::string& s) {
  // The first call only measures and the second fills, so an empty string gives n 0 and an empty
  // result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = wide(name);
  // Clearing the last error first lets a zero return tell a missing variable apart from one set to
  // an empty value.
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // n counts the terminating null and the second call returns the length without it, so resize
  // drops the null: for "ab" that is 3 and then 2.
  value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
  const int len = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), len, nullptr, nullptr);
  return out;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // A null value pointer deletes the variable; the converted temporaries live until the call
  // returns.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

}  // namespace korvanta::testing
