#pragma once
// The brushes and fonts the whole window uses. Created once by the entry
// before the window exists, never deleted; only read afterwards.
#include <windows.h>

namespace korvanta {

inline constexpr COLORREF windowColor = 0x0014100D;  // RGB(13, 16, 20)
inline constexpr COLORREF editColor = 0x00201A16;    // RGB(22, 26, 32)
inline constexpr COLORREF textColor = 0x00F5F1EE;    // RGB(238, 241, 245)

extern HBRUSH windowBrush;
extern HBRUSH editBrush;
extern HFONT fontBody;
extern HFONT fontSmall;
extern HFONT fontHeading;

// Window thread, once: the two brushes, then the three fonts. Results are not
// tested: a null font leaves the controls with the system font.
void createResources();

}  // namespace korvanta
