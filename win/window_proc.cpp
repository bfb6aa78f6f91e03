#include "win/window_proc.h"

#include <algorithm>
#include <vector>

#include "core/controller.h"
#include "win/layout.h"
#include "win/resources.h"
#include "win/wide.h"

namespace korvanta {

namespace {

// The buttons createControl made; written on the window thread during
// WM_CREATE only, before any worker reads it.
std::vector<HWND>& buttons() {
  static std::vector<HWND> made;
  return made;
}

// A window made anew (the tests make several in one process) starts a new
// record: a handle of a destroyed button may come back as another control.
void forgetButtons() { buttons().clear(); }

}  // namespace

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The controls need their parent before CreateWindowExW has returned.
      mainWindow = toControl(window);
      forgetButtons();
      buildUI();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      // Only the id counts: neither the notification code nor the sender.
      if (handleCommand(LOWORD(wParam))) return 0;
      break;
    case WM_CTLCOLOREDIT: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, editColor);
      SetTextColor(dc, textColor);
      return reinterpret_cast<LRESULT>(editBrush);
    }
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, windowColor);
      SetTextColor(dc, textColor);
      return reinterpret_cast<LRESULT>(windowBrush);
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::string buttonWindowText(std::string_view caption) {
  std::string out;
  out.reserve(caption.size() + 2);
  for (const char c : caption) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

bool isButton(HWND control) {
  const auto& made = buttons();
  return control != nullptr && std::find(made.begin(), made.end(), control) != made.end();
}

HWND createControl(const std::string& className, const std::string& text, DWORD style, int x, int y,
                   int width, int height, int id, HFONT font) {
  const bool button = className == "BUTTON";
  const HWND control =
      CreateWindowExW(0, wide(u16(className)), wide(u16(button ? buttonWindowText(text) : text)), style, x, y,
                      width, height, toHwnd(mainWindow), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                      nullptr, nullptr);
  if (button && control != nullptr) buttons().push_back(control);
  if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  // Exactly "EDIT" as the layout writes it; the limit binds the user's typing only.
  if (className == "EDIT") SendMessageW(control, EM_LIMITTEXT, editLimit, 0);
  if (id != 0) controlsByID[id] = toControl(control);
  return control;
}

}  // namespace korvanta
