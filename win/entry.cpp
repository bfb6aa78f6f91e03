#include "win/entry.h"

#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "core/texts.h"
#include "win/com_init.h"
#include "win/main_window.h"
#include "win/resources.h"
#include "win/wide.h"
#include "win/windows_view.h"

namespace korvanta {

elevationCalls systemElevationCalls() {
  return {
      [] { return IsUserAnAdmin() != FALSE; },
      [](HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
         const wchar_t* directory, int show) {
        ensureComOnThisThread();
        ShellExecuteW(owner, verb, file, parameters, directory, show);
      },
      [] { return commandLineArguments(GetCommandLineW()); },
      [](const std::string& title, const std::string& text) {
        MessageBoxW(nullptr, wide(u16(text)), wide(u16(title)), MB_OK | MB_ICONWARNING);
      },
  };
}

std::vector<std::wstring> commandLineArguments(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  if (arguments == nullptr) return {};
  std::vector<std::wstring> out(arguments + (count > 0 ? 1 : 0), arguments + count);
  LocalFree(arguments);
  return out;
}

std::string ownExecutablePath() {
  // Paths may be longer than MAX_PATH; a full buffer means the path was cut.
  std::u16string buffer(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()),
                                       static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return utf16ToUtf8(std::u16string_view(buffer.data(), n), nulRule::kept);
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool adminElevate(const elevationCalls& calls) {
  if (calls.isUserAnAdmin()) return true;
  // "runas" starts the program without administrator rights where UAC is
  // off and the user is a standard user: relaunching again would never end.
  for (const std::wstring& argument : calls.arguments()) {
    if (argument == relaunchArgument) {
      calls.showMessage(windowTitle, elevationRefusedText);
      return false;
    }
  }
  calls.shellExecute(nullptr, L"runas", wide(u16(ownExecutablePath())), relaunchArgument, nullptr, SW_SHOWNORMAL);
  return false;
}

void runEntry(const entrySettings& settings) {
  ensureComOnThisThread();
  if (!adminElevate(settings.elevation)) return;

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);
  createResources();
  registerWindowClass(instance, cursor);

  // Process-wide, like the window: the workers may use it until the process
  // ends, so it is never destroyed.
  static windowsView* const theView = new windowsView;
  installView(theView);
  configureController(settings.baseURL, settings.starter);

  const HWND window = createMainWindow(instance);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);

  // Its first view operations wait until this thread is in the loop below.
  if (settings.pairing) startDetached(settings.pairing);

  MSG msg;
  // 0 is the quit message, -1 an error: both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace korvanta
