// Stands in for the web browser in the Wine test prefix. Registered there as
// the open command of http and https with the log file named in the command
// itself:
//   browser_recorder.exe --log C:\path\browser.log "%1"
// so that it logs to the same place whoever starts it (the desktop's shell
// runs with its own environment, not the caller's). Each launch appends one
// UTF-8 line, tab-separated: the image name of the process that started it
// (which tells the route a page took), the show command it was given ("-"
// for none), then every argument after the log path.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

#include "core/utf16.h"

namespace {

std::string utf8(const wchar_t* s) {
  return korvanta::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s)), korvanta::nulRule::windowText);
}

// The executable file name of the process that started this one, or "?"
// when it has ended already or cannot be seen.
std::string launcherName() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return "?";
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  std::string name = "?";
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok && parent != 0; ok = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == parent) name = utf8(entry.szExeFile);
  CloseHandle(snapshot);
  return name;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  if (argc < 3 || std::wstring(argv[1]) != L"--log") {
    LocalFree(argv);
    return 2;
  }
  const std::wstring log = argv[2];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  std::string line = launcherName() + '\t' +
                     ((startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : "-");
  for (int i = 3; i < argc; ++i) line += '\t' + utf8(argv[i]);
  LocalFree(argv);
  line += "\r\n";

  // Appends are atomic for one WriteFile, so launches side by side keep their lines whole.
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size() ? 0 : 1;
}
