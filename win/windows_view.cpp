#include "win/windows_view.h"

#include <windows.h>

#include <string>

#include "win/wide.h"
#include "win/window_proc.h"

namespace korvanta {

void windowsView::setText(controlHandle control, const std::string& text) {
  if (control == nullControl) return;
  // A text with a NUL inside reaches Windows as null: the control becomes empty.
  // A button's "&" is doubled so that it shows as written; getText returns the
  // window text as it is.
  const HWND window = toHwnd(control);
  SetWindowTextW(window, wide(u16(isButton(window) ? buttonWindowText(text) : text)));
}

void windowsView::setEnabled(controlHandle control, bool enabled) {
  EnableWindow(toHwnd(control), enabled ? TRUE : FALSE);
}

void windowsView::openBrowser(const std::string& url) {
  // Anything but a web address (a program, a share, a file URL) would be
  // started by the shell as a program or a document: never handed on.
  if (!isWebAddress(url)) return;
  const u16 file(url);
  // A null file would leave the shell to pick something on its own.
  if (file.get() == nullptr) return;
  openPageDetached(wide(file), routes_);
}

std::string windowsView::getText(controlHandle control) {
  if (control == nullControl) return {};
  const int n = GetWindowTextLengthW(toHwnd(control));
  if (n <= 0) return {};
  std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
  GetWindowTextW(toHwnd(control), reinterpret_cast<wchar_t*>(buffer.data()), n + 1);
  return utf16ToUtf8(buffer, nulRule::windowText);
}

}  // namespace korvanta
