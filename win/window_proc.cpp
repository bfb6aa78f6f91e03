#include "win/window_proc.h"

#include "core/controller.h"
#include "win/layout.h"
#include "win/resources.h"
#include "win/wide.h"

namespace korvanta {

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The controls need their parent before CreateWindowExW has returned.
      mainWindow = toControl(window);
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

HWND createControl(const std::string& className, const std::string& text, DWORD style, int x, int y,
                   int width, int height, int id, HFONT font) {
  const HWND control = CreateWindowExW(0, wide(u16(className)), wide(u16(text)), style, x, y, width, height,
                                       toHwnd(mainWindow), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                       nullptr, nullptr);
  if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  // Exactly "EDIT" as the layout writes it; the limit binds the user's typing only.
  if (className == "EDIT") SendMessageW(control, EM_LIMITTEXT, editLimit, 0);
  if (id != 0) controlsByID[id] = toControl(control);
  return control;
}

}  // namespace korvanta
