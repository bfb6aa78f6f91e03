#pragma once
// The main window's class and the window itself.
#include <windows.h>

namespace korvanta {

inline constexpr const char* windowClassName = "KorvantaSetupV90";
// WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX: movable, closable,
// minimisable; no sizing border, no maximise box.
inline constexpr DWORD mainWindowStyle = 0x00CA0000;

// Window thread, after createResources(): the class with wndProc, the arrow
// cursor, windowBrush as background, no icon and no menu.
void registerWindowClass(HINSTANCE instance, HCURSOR cursor);

// Window thread: creates the window at (180, 20), 760 x 930 outside; the
// layout is built while this runs. Stores and returns the handle.
HWND createMainWindow(HINSTANCE instance);

}  // namespace korvanta
