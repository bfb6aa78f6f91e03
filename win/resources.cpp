/*
 * Creates the shared brushes and fonts once and keeps them in globals that the controls and
 * wndProc read afterwards. All three fonts are Segoe UI.
 */
#include "win/resources.h"

#include "win/wide.h"

namespace korvanta {

HBRUSH windowBrush = nullptr;
HBRUSH editBrush = nullptr;
HFONT fontBody = nullptr;
HFONT fontSmall = nullptr;
HFONT fontHeading = nullptr;

namespace {

// A positive height asks for that cell height in logical units. Width 0 lets the font mapper pick
// a matching width.
HFONT segoe(int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     wide(u16("Segoe UI")));
}

}  // namespace

void createResources() {
  windowBrush = CreateSolidBrush(windowColor);
  editBrush = CreateSolidBrush(editColor);
  fontBody = segoe(18, FW_NORMAL);
  fontSmall = segoe(15, FW_NORMAL);
  fontHeading = segoe(26, FW_SEMIBOLD);
}

}  // namespace korvanta
