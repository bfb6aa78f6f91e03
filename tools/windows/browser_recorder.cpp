// Stands in for the web browser in the Wine test prefix: registered there as
// the open command of http and https, it appends the address it was given as
// one UTF-8 line to the file named by KORVANTA_BROWSER_LOG (the shell passes
// the caller's environment on), or to %TEMP%\korvanta-browser.log. Arguments
// after the first are appended tab-separated, so a test sees them too.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "core/utf16.h"

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 || n >= value.size()) return {};
  value.resize(n);
  return value;
}

std::string utf8(const wchar_t* s) {
  return korvanta::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s)));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += utf8(argv[i]);
  }
  LocalFree(argv);
  line += "\r\n";

  std::wstring log = variable(L"KORVANTA_BROWSER_LOG");
  if (log.empty()) log = variable(L"TEMP") + L"\\korvanta-browser.log";
  // Appends are atomic for one WriteFile, so launches side by side keep their lines whole.
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size() ? 0 : 1;
}
