#pragma once
// What the programs that drive the real korvanta-setup.exe from outside share:
// text conversions, bounded waiting and reading another process's window text.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/utf16.h"

namespace korvanta::driver {

inline std::string utf8(const std::wstring& w) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()), nulRule::windowText);
}

inline std::wstring wide(const std::string& s) {
  const auto u = utf8ToUtf16(s, nulRule::windowText);
  return u ? std::wstring(reinterpret_cast<const wchar_t*>(u->data()), u->size()) : std::wstring();
}

// Polls every 100 ms until done() holds or the limit has passed.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Another process's window text: WM_GETTEXT is carried across processes,
// GetWindowTextW would not ask the control.
inline std::string textOf(HWND h) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return "<no answer>";
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                           5000, &copied))
    return "<no answer>";
  buffer.resize(copied);
  return utf8(buffer);
}

// The program under test: ended if it still runs when the driver gives up, so
// that it never outlives a failed check.
struct program {
  PROCESS_INFORMATION pi{};
  HWND window = nullptr;
  program() = default;
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  ~program() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

// Starts the program in workdir and waits up to 60 s for its visible main
// window. Returns what went wrong, or the empty text.
inline std::string launch(program& p, const std::wstring& path, const std::wstring& workdir) {
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workdir.c_str(), &si,
                      &p.pi))
    return "cannot start " + utf8(path);
  const bool found = waitUntil(
      [&] {
        for (HWND h = FindWindowW(L"KorvantaSetupV90", nullptr); h != nullptr;
             h = FindWindowExW(nullptr, h, L"KorvantaSetupV90", nullptr)) {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid == p.pi.dwProcessId && IsWindowVisible(h)) {
            p.window = h;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(60));
  return found ? std::string() : "the program shows no window within 60 s";
}

}  // namespace korvanta::driver
