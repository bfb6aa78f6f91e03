#include <windows.h>

#include <vector>

#include "core/utf16.h"
#include "tests/install/pending_removal.h"

namespace korvanta::testing {

bool pendingRemovalAtRestart(const std::string& path) {
  DWORD size = 0;
  const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return false;
  // The one spare element is zero-initialised, so the data always ends in a NUL. If the value
  // grows between the two calls, the second call fails and the result is false.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS)
    return false;
  // Pairs of NUL-ended names: the file as \??\path, then an empty target.
  const std::wstring wanted = L"\\??\\" + utf8ToWide(path);
  // An empty source name marks the end of the list.
  for (std::size_t i = 0; i < value.size() && value[i] != L'\0';) {
    const std::wstring name(value.data() + i);
    if (_wcsicmp(name.c_str(), wanted.c_str()) == 0) return true;
    i += name.size() + 1;
    // Skips the target half of the pair, which may be empty, so the next step lands on the
    // following source name.
    if (i < value.size()) i += std::wstring(value.data() + i).size() + 1;
  }
  return false;
}

}  // namespace korvanta::testing
