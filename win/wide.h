#pragma once
// u16 texts as the wchar_t pointers of the Windows API (wchar_t is a 16-bit
// UTF-16 unit on Windows).
#include <windows.h>

#include "core/utf16.h"
#include "core/view.h"

namespace korvanta {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wchar_t is one UTF-16 unit");

inline const wchar_t* wide(const u16& text) { return reinterpret_cast<const wchar_t*>(text.get()); }

inline HWND toHwnd(controlHandle c) { return reinterpret_cast<HWND>(c); }
inline controlHandle toControl(HWND h) { return reinterpret_cast<controlHandle>(h); }

}  // namespace korvanta
