#pragma once
// The main window's procedure and the one way its child controls are made.
#include <windows.h>

#include <string>

namespace korvanta {

// Window thread only: creation builds the layout, destruction ends the message
// loop, commands go to the controller, static and edit controls get the dark
// colours.
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window thread, while WM_CREATE runs: a visible child of mainWindow with
// exactly these values. Sets the font when there is one, limits typing into an
// "EDIT" to 256 characters, records a non-zero id in controlsByID. Nothing is
// tested: a failed creation gives (and records) the null handle.
HWND createControl(const std::string& className, const std::string& text, DWORD style, int x, int y,
                   int width, int height, int id, HFONT font);

inline constexpr int editLimit = 256;

}  // namespace korvanta
