#pragma once
// A view that records every call, so tests compare the whole sequence with an
// expected table. It also fails the test when a call arrives while the calling
// thread holds either side of pairingMu.
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/view.h"

namespace korvanta::testing {

struct viewCall {
  std::string op;  // "setText", "setEnabled", "openBrowser", "getText"
  controlHandle control = nullControl;
  std::string text;  // text, URL, or "1"/"0" for setEnabled
  bool operator==(const viewCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const viewCall& c);
std::string describe(const std::vector<viewCall>& calls);

class fakeView : public view {
 public:
  void setText(controlHandle control, const std::string& text) override;
  void setEnabled(controlHandle control, bool enabled) override;
  void openBrowser(const std::string& url) override;
  std::string getText(controlHandle control) override;

  // Texts that getText returns; setText on a control also updates it.
  void put(controlHandle control, const std::string& text);
  // Runs once, inside the next getText, before it answers (the form read calls
  // getText): lets a test put an event between a command's checks.
  void beforeNextGetText(std::function<void()> fn);
  std::string textOf(controlHandle control) const;
  bool enabledOf(controlHandle control) const;

  std::vector<viewCall> calls() const;
  std::vector<std::string> browserOpens() const;
  // Calls other than getText, the ones a user would see.
  std::vector<viewCall> visibleCalls() const;
  void clear();
  // Forgets calls, texts and enabled states.
  void reset();
  int callsUnderLock() const;

 private:
  void record(viewCall c);
  mutable std::mutex mu_;
  std::vector<viewCall> calls_;
  std::map<controlHandle, std::string> texts_;
  std::map<controlHandle, bool> enabled_;
  int underLock_ = 0;
  std::function<void()> beforeGetText_;
};

// The named controls of the real layout, with fake handles; call once per test
// after resetting the process state.
inline constexpr controlHandle fakeStatus = 28;
inline constexpr controlHandle fakeAccount = 5;
inline constexpr controlHandle fakeBrowserButton = 6;
inline constexpr controlHandle fakeInstallButton = 29;
inline constexpr controlHandle fakeMainWindow = 1000;

// Puts pairingState, the run flags, the named controls and controlsByID back to
// their process-start values, wires the named controls and form edits to fake
// handles, and installs v (with the initial texts and enabled states).
void resetProcessState(fakeView& v);

}  // namespace korvanta::testing
