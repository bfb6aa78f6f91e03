#pragma once
// The main window's procedure and the one way its child controls are made.
#include <windows.h>

#include <string>
#include <string_view>

namespace korvanta {

// Window thread only: creation builds the layout, destruction ends the message
// loop, commands go to the controller, static and edit controls get the dark
// colours.
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window thread, while WM_CREATE runs: a visible child of mainWindow with
// exactly these values, except that a "BUTTON" gets buttonWindowText(text).
// Sets the font when there is one, limits typing into an "EDIT" to 256
// characters, records a non-zero id in controlsByID and a button's handle for
// isButton. Nothing is tested: a failed creation gives (and records) the null
// handle.
HWND createControl(const std::string& className, const std::string& text, DWORD style, int x, int y,
                   int width, int height, int id, HFONT font);

inline constexpr int editLimit = 256;

// A button's window text for its caption: every "&" doubled, since a button
// takes "&" as the mark of a shortcut key and would show an underline instead.
std::string buttonWindowText(std::string_view caption);

// True for a handle that createControl made with the class "BUTTON". Any
// thread: the record is written only while WM_CREATE runs, before any worker.
bool isButton(HWND control);

}  // namespace korvanta
