/*
 * Walks from Explorer's shell-window list to its desktop window, then through the desktop's
 * top-level browser, active view and background object to the shell's automation object, and calls
 * its ShellExecute with the address. Each step that fails returns at once with the step's name and
 * HRESULT, and the comPtr, bstr and variant owners release whatever was already obtained. Only
 * reaching the final call is reported as handed over.
 */
#include "win/desktop_shell.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "win/com_ptr.h"

namespace korvanta {

namespace {

// Formats the HRESULT as eight upper-case hex digits; E_POINTER gives "step: 0x80004003". Sixteen
// bytes hold the ten characters and the terminator.
desktopShellResult failed(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return {false, std::string(step) + ": " + code};
}

}  // namespace

desktopShellResult openWithDesktopShell(const std::wstring& address) {
  // The running Explorer's list of shell windows, never an object of our own
  // process: the request must run in the signed-in user's shell.
  comPtr<IShellWindows> shellWindows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                shellWindows.putVoid());
  if (FAILED(hr)) return failed("CoCreateInstance(ShellWindows)", hr);

  variant location;
  // CSIDL_DESKTOP as the location selects the desktop's own window; root stays VT_EMPTY.
  V_VT(&location.v) = VT_I4;
  V_I4(&location.v) = CSIDL_DESKTOP;
  variant root;
  long desktopWindow = 0;
  comPtr<IDispatch> desktop;
  hr = shellWindows->FindWindowSW(&location.v, &root.v, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                                  desktop.put());
  // S_FALSE: there is no desktop window (no shell running).
  if (hr != S_OK || !desktop) return failed("IShellWindows::FindWindowSW", hr == S_OK ? E_POINTER : hr);

  comPtr<IServiceProvider> services;
  hr = desktop->QueryInterface(IID_IServiceProvider, services.putVoid());
  if (FAILED(hr)) return failed("QueryInterface(IServiceProvider)", hr);
  comPtr<IShellBrowser> browser;
  hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid());
  // A success with a null pointer is reported as E_POINTER, so the failure text never shows a
  // success code.
  if (FAILED(hr) || !browser) return failed("QueryService(SID_STopLevelBrowser)", FAILED(hr) ? hr : E_POINTER);
  comPtr<IShellView> shellView;
  hr = browser->QueryActiveShellView(shellView.put());
  if (FAILED(hr) || !shellView) return failed("IShellBrowser::QueryActiveShellView", FAILED(hr) ? hr : E_POINTER);
  comPtr<IDispatch> background;
  // SVGIO_BACKGROUND asks for the view's own object rather than a selected item; on the desktop
  // view that object is queried for IShellFolderViewDual.
  hr = shellView->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid());
  if (FAILED(hr) || !background) return failed("IShellView::GetItemObject(SVGIO_BACKGROUND)", FAILED(hr) ? hr : E_POINTER);
  comPtr<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid());
  if (FAILED(hr)) return failed("QueryInterface(IShellFolderViewDual)", hr);
  comPtr<IDispatch> application;
  hr = folderView->get_Application(application.put());
  if (FAILED(hr) || !application) return failed("IShellFolderViewDual::get_Application", FAILED(hr) ? hr : E_POINTER);
  comPtr<IShellDispatch2> shell;
  hr = application->QueryInterface(IID_IShellDispatch2, shell.putVoid());
  if (FAILED(hr)) return failed("QueryInterface(IShellDispatch2)", hr);

  const bstr file(address);
  if (file.get() == nullptr) return failed("SysAllocStringLen", E_OUTOFMEMORY);
  // arguments and directory stay VT_EMPTY and are passed as the optional parameters left out.
  variant arguments;
  variant directory;
  variant operation;
  V_VT(&operation.v) = VT_BSTR;
  // The variant's destructor clears it and so frees this string.
  V_BSTR(&operation.v) = SysAllocString(L"open");
  variant show;
  V_VT(&show.v) = VT_I4;
  V_I4(&show.v) = SW_SHOWNORMAL;
  // From here on the request may have reached Explorer, whatever the answer:
  // a second route would risk opening the page twice.
  shell->ShellExecute(file.get(), arguments.v, directory.v, operation.v, show.v);
  return {true, {}};
}

}  // namespace korvanta
