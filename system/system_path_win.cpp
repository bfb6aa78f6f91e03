#include <windows.h>

#include "core/utf16.h"
#include "system/system_path.h"
#include "system/win_path.h"

namespace korvanta {

namespace {

// Where the system places the object at path: its final, normalized path.
// The name itself is opened, not what a link at it leads to.
bool finalPath(const std::wstring& path, std::wstring& out) {
  const HANDLE object = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (object == INVALID_HANDLE_VALUE) return false;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(object, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(object, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(object);
  if (n == 0 || n >= buffer.size()) return false;
  out.assign(buffer.data(), n);
  return true;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::wstring systemPath(const std::string& windowsPath) {
  // Invalid UTF-8 becomes U+FFFD; it can never form a separator or a dot.
  const std::wstring w = utf8ToWide(windowsPath);
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  const std::size_t volLen = volumeLength(windowsPath);
  if (volLen > 2) return L"\\\\?\\UNC\\" + w.substr(2);
  if (volLen == 2 && windowsPath.size() > 2 && windowsPath[2] == '\\') return L"\\\\?\\" + w;
  return w;
}

bool nameLeadsElsewhere(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L'\\');
  if (sep == std::wstring::npos || sep + 1 >= path.size()) return false;
  std::wstring object;
  std::wstring folder;
  if (!finalPath(path, object) || !finalPath(path.substr(0, sep), folder)) return false;
  // The folder's place, the separator, the name (Windows ignores its case).
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return !sameIgnoringCase(object, folder + path.substr(sep + 1));
}

}  // namespace korvanta
