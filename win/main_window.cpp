/*
 * Registers the window class with wndProc, then creates the main window from it. Registration must
 * come first, since creation finds the class by windowClassName.
 */
#include "win/main_window.h"

#include "core/controller.h"
#include "core/texts.h"
#include "win/resources.h"
#include "win/wide.h"
#include "win/window_proc.h"

namespace korvanta {

void registerWindowClass(HINSTANCE instance, HCURSOR cursor) {
  const u16 className(windowClassName);
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = wndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = nullptr;
  wc.hCursor = cursor;
  wc.hbrBackground = windowBrush;
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = wide(className);
  RegisterClassW(&wc);
}

HWND createMainWindow(HINSTANCE instance) {
  const HWND window = CreateWindowExW(0, wide(u16(windowClassName)), wide(u16(windowTitle)), mainWindowStyle,
                                      180, 20, 760, 930, nullptr, nullptr, instance, nullptr);
  // wndProc already stored this handle during WM_CREATE. This overwrites it with what
  // CreateWindowExW returned, which is null on failure.
  mainWindow = toControl(window);
  return window;
}

}  // namespace korvanta
