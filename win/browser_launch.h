#pragma once
// How a web page is opened. This process runs elevated, possibly as another
// account than the one signed in; a browser started by it would get its
// rights and its profile. So the desktop's shell, which runs as the signed-in
// user, is asked first; ShellExecuteW here only when that request never
// reached the shell, so that no page opens twice.
#include <functional>
#include <string>

namespace korvanta {

// The two ways to open a page, replaceable by tests.
struct browserRoutes {
  // True once the desktop's shell has been asked to open the address.
  std::function<bool(const std::wstring& address)> desktopShell;
  std::function<void(const std::wstring& address)> shellExecute;
};

// The desktop's shell (IShellDispatch2::ShellExecute) and ShellExecuteW, both
// with the verb "open" and SW_SHOWNORMAL.
browserRoutes systemBrowserRoutes();

enum class browserRoute { desktopShell, shellExecute };

// On the calling thread, which has COM initialised and may wait: returns the
// route that was taken.
browserRoute openPage(const std::wstring& address, const browserRoutes& routes);

// Any thread: runs openPage on a short-lived thread of its own (COM
// initialised there) and returns at once, so that a hung shell never holds the
// caller. False when no thread could be started; nothing is opened then.
bool openPageDetached(std::wstring address, browserRoutes routes);

}  // namespace korvanta
