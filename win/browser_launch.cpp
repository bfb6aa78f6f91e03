/*
 * Opens a page through the desktop shell first and falls back to ShellExecuteW only when that
 * route says nothing was handed over; openPageDetached runs the same choice on a thread of its
 * own.
 */
#include "win/browser_launch.h"

#include <windows.h>
#include <shellapi.h>

#include <utility>

#include "core/controller.h"
#include "win/com_init.h"
#include "win/desktop_shell.h"

namespace korvanta {

browserRoutes systemBrowserRoutes() {
  return {
      [](const std::wstring& address) { return openWithDesktopShell(address).handedOver; },
      [](const std::wstring& address) {
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      },
  };
}

browserRoute openPage(const std::wstring& address, const browserRoutes& routes) {
  // A handed-over request stops here, even if Explorer then failed to open the page.
  if (routes.desktopShell(address)) return browserRoute::desktopShell;
  routes.shellExecute(address);
  return browserRoute::shellExecute;
}

bool openPageDetached(std::wstring address, browserRoutes routes) {
  return startDetached([address = std::move(address), routes = std::move(routes)] {
    ensureComOnThisThread();
    openPage(address, routes);
  });
}

}  // namespace korvanta
