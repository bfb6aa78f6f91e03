/*
 * Holds one process-wide view pointer and forwards the free view functions to it. With none
 * installed, each call does nothing and getText returns an empty string. The pointer is atomic, so
 * a worker may load it while another thread installs one.
 */
#include "core/view.h"

#include <atomic>
#include <cctype>

namespace korvanta {

namespace {
std::atomic<view*> current{nullptr};
}

void installView(view* v) { current.store(v); }
view* installedView() { return current.load(); }

void setText(controlHandle control, const std::string& text) {
  if (view* v = current.load()) v->setText(control, text);
}

void setEnabled(controlHandle control, bool enabled) {
  if (view* v = current.load()) v->setEnabled(control, enabled);
}

void openBrowser(const std::string& url) {
  if (view* v = current.load()) v->openBrowser(url);
}

std::string getText(controlHandle control) {
  if (view* v = current.load()) return v->getText(control);
  return {};
}

bool isWebAddress(const std::string& url) {
  const auto startsWithNoCase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // ASCII folding only: a scheme is ASCII, and the locale must not matter.
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase("https://") || startsWithNoCase("http://");
}

}  // namespace korvanta
