#pragma once
// The view operations on real Windows controls. setText and setEnabled from a
// worker are carried over to the window thread by Windows itself (the control
// belongs to that thread), and return once it has applied them.
#include <utility>

#include "core/view.h"
#include "win/browser_launch.h"

namespace korvanta {

class windowsView : public view {
 public:
  explicit windowsView(browserRoutes routes = systemBrowserRoutes()) : routes_(std::move(routes)) {}

  void setText(controlHandle control, const std::string& text) override;
  void setEnabled(controlHandle control, bool enabled) override;
  // Returns at once: the page is opened on a helper thread (browser_launch.h).
  void openBrowser(const std::string& url) override;
  std::string getText(controlHandle control) override;

 private:
  browserRoutes routes_;
};

}  // namespace korvanta
