#pragma once
// The view operations: the only way in which logic acts on the window. The
// Windows build implements them with user32 and shell32; tests install a
// recording fake.
#include <cstdint>
#include <string>

namespace korvanta {

// Opaque name of one control; 0 is the null handle, which names none.
using controlHandle = std::uintptr_t;
inline constexpr controlHandle nullControl = 0;

class view {
 public:
  virtual ~view() = default;
  // Any thread. Returns once the control holds the text. Null handle: nothing.
  virtual void setText(controlHandle control, const std::string& text) = 0;
  // Any thread.
  virtual void setEnabled(controlHandle control, bool enabled) = 0;
  // Any thread. Only http:// and https:// addresses are handed on.
  virtual void openBrowser(const std::string& url) = 0;
  // Window thread only. Null handle: empty text.
  virtual std::string getText(controlHandle control) = 0;
};

// Installs the view that the free functions below forward to. Called once at
// start-up, before any worker exists (tests call it per test).
void installView(view* v);
view* installedView();

void setText(controlHandle control, const std::string& text);
void setEnabled(controlHandle control, bool enabled);
void openBrowser(const std::string& url);
std::string getText(controlHandle control);

// True when url begins with "https://" or "http://", letters in any case.
bool isWebAddress(const std::string& url);

}  // namespace korvanta
