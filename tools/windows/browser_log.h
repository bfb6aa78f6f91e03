#pragma once
// The log of the browser stand-in (browser_recorder.cpp) that the test prefix
// registers for http and https (tools/wine-prefix.d/30-browser.sh): one line
// per launch, "LAUNCHER<TAB>SHOW<TAB>ADDRESS", where LAUNCHER is the
// executable that started the browser (explorer.exe when the desktop's shell
// opened the page, the program itself when it fell back to ShellExecuteW) and
// SHOW the show command the browser was given. One file for the
// whole prefix, whoever starts the browser; readers take what was appended
// after the mark they took before acting.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvanta::browserlog {

inline const wchar_t* const path = L"C:\\korvanta-test\\browser.log";

struct launch {
  std::string launcher;
  std::string show;
  std::string address;
  bool operator==(const launch&) const = default;
};

// The log's size now: launches after this mark are the caller's.
inline std::uint64_t mark() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Every complete line appended after the mark (a line still being written
// is left for the next call).
inline std::vector<launch> since(std::uint64_t from) {
  std::vector<launch> out;
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER start;
  start.QuadPart = static_cast<LONGLONG>(from);
  std::string bytes;
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  }
  CloseHandle(file);
  std::size_t pos = 0;
  for (std::size_t end; (end = bytes.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    launch l;
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    l.launcher = line.substr(0, first);
    if (first != std::string::npos) l.show = line.substr(first + 1, second - first - 1);
    if (second != std::string::npos) l.address = line.substr(second + 1);
    out.push_back(l);
  }
  return out;
}

}  // namespace korvanta::browserlog
