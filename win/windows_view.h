#pragma once
// The view operations on real Windows controls. setText and setEnabled from a
// worker are carried over to the window thread by Windows itself (the control
// belongs to that thread), and return once it has applied them.
#include "core/view.h"

namespace korvanta {

class windowsView : public view {
 public:
  void setText(controlHandle control, const std::string& text) override;
  void setEnabled(controlHandle control, bool enabled) override;
  void openBrowser(const std::string& url) override;
  std::string getText(controlHandle control) override;
};

}  // namespace korvanta
