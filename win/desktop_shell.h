#pragma once
// Opens an address through the desktop's shell (Explorer), which runs as the
// signed-in user: the browser it starts has that user's rights and profile,
// not those of this elevated process.
#include <string>

namespace korvanta {

struct desktopShellResult {
  // IShellDispatch2::ShellExecute was called; what it answered is not looked
  // at (as with ShellExecuteW). False: nothing was asked to open anything.
  bool handedOver = false;
  // When not handed over: the step that failed and its HRESULT, for tests.
  std::string failure;
};

// Any thread that has COM initialised. Calls into Explorer's process without
// a time limit, so never on the window thread. Show command SW_SHOWNORMAL.
desktopShellResult openWithDesktopShell(const std::wstring& address);

}  // namespace korvanta
