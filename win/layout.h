#pragma once
// The connector window's fixed layout: every control it will ever have.
#include <string>

namespace korvanta {

// SS_NOPREFIX (0x80): a static's text is shown as written, "&" included. Never
// on an edit, where 0x80 is ES_AUTOHSCROLL. Buttons have no such style; their
// "&" is doubled instead (createControl, windowsView::setText).
inline constexpr unsigned long staticStyle = 0x50000080;    // WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX
inline constexpr unsigned long buttonStyle = 0x50010000;    // + WS_TABSTOP | BS_PUSHBUTTON
inline constexpr unsigned long editStyle = 0x50810080;      // + WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL
inline constexpr unsigned long passwordStyle = 0x508100A0;  // editStyle | ES_PASSWORD

// Window thread, once, from WM_CREATE of the main window: after mainWindow
// and the fonts exist, before any worker. Records accountLabel,
// browserButton, statusLabel and installButton (and, through createControl,
// the nine ids in controlsByID).
void buildUI();

// One form row at y: label, edit (3 px above y), hint (31 px below y).
void createField(const std::string& label, const std::string& hint, int id, int y,
                 const std::string& initialText, bool password);

}  // namespace korvanta
