/*
 * Records every call the controller makes on the view in a list guarded by its own mutex, keeps
 * the texts and enabled states a test reads back, and flags any call made while the calling thread
 * holds pairingMu. Each override first records the call and then updates its maps under mu_.
 * getText first runs a one-shot hook, so a test can place an event between a command's checks.
 * resetProcessState puts the pairing record, run flags and controls back to their start, seeds the
 * form texts, installs the view and then clears the calls, so a test sees only its own sequence.
 */
#include "tests/support/fake_view.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "tests/support/expected_texts.h"

namespace korvanta::testing {

std::ostream& operator<<(std::ostream& os, const viewCall& c) {
  return os << c.op << "(" << c.control << ", \"" << c.text << "\")";
}

std::string describe(const std::vector<viewCall>& calls) {
  std::ostringstream os;
  for (const auto& c : calls) os << "  " << c << "\n";
  return os.str();
}

void fakeView::record(viewCall c) {
  // The pairingMu check is taken before mu_, so it reflects only the caller's locks and not this
  // view's own mutex; a nonzero count is a failure, but the call is still recorded so the sequence
  // stays complete.
  const bool locked = pairingLock::heldByThisThread() != 0;
  std::lock_guard lock(mu_);
  if (locked) {
    ++underLock_;
    ADD_FAILURE() << "view operation while pairingMu is held: " << c;
  }
  calls_.push_back(std::move(c));
}

void fakeView::setText(controlHandle control, const std::string& text) {
  record({"setText", control, text});
  std::lock_guard lock(mu_);
  // A call on nullControl is recorded but never stored, so getText on it keeps answering empty.
  if (control != nullControl) texts_[control] = text;
}

void fakeView::setEnabled(controlHandle control, bool enabled) {
  record({"setEnabled", control, enabled ? "1" : "0"});
  std::lock_guard lock(mu_);
  enabled_[control] = enabled;
}

void fakeView::openBrowser(const std::string& url) { record({"openBrowser", nullControl, url}); }

std::string fakeView::getText(controlHandle control) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    // The hook is swapped out under mu_ so it runs at most once, and it is called after the lock
    // is released, so it may call put or setText on this view without deadlocking.
    hook.swap(beforeGetText_);
  }
  if (hook) hook();
  record({"getText", control, ""});
  std::lock_guard lock(mu_);
  if (control == nullControl) return {};
  const auto it = texts_.find(control);
  return it == texts_.end() ? std::string() : it->second;
}

void fakeView::beforeNextGetText(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  beforeGetText_ = std::move(fn);
}

void fakeView::put(controlHandle control, const std::string& text) {
  std::lock_guard lock(mu_);
  texts_[control] = text;
}

std::string fakeView::textOf(controlHandle control) const {
  std::lock_guard lock(mu_);
  const auto it = texts_.find(control);
  return it == texts_.end() ? std::string() : it->second;
}

bool fakeView::enabledOf(controlHandle control) const {
  std::lock_guard lock(mu_);
  const auto it = enabled_.find(control);
  // A control never passed to setEnabled counts as enabled, as an untouched form edit does.
  return it == enabled_.end() ? true : it->second;
}

std::vector<viewCall> fakeView::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> fakeView::browserOpens() const {
  // This filters a copy returned by calls(), so no lock is held while it loops.
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.op == "openBrowser") out.push_back(c.text);
  return out;
}

std::vector<viewCall> fakeView::visibleCalls() const {
  std::vector<viewCall> out;
  for (const auto& c : calls())
    if (c.op != "getText") out.push_back(c);
  return out;
}

void fakeView::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void fakeView::reset() {
  std::lock_guard lock(mu_);
  calls_.clear();
  texts_.clear();
  enabled_.clear();
  underLock_ = 0;
  // A hook still pending from an earlier test is dropped, so it cannot fire inside the next one.
  beforeGetText_ = nullptr;
}

int fakeView::callsUnderLock() const {
  std::lock_guard lock(mu_);
  return underLock_;
}

void resetProcessState(fakeView& v) {
  v.reset();
  {
    // The record is replaced under pairingMu, the lock its readers take.
    std::lock_guard lock(pairingMu);
    pairingState = pairingRecord{};
  }
  installRunning.store(false);
  installDone.store(false);
  mainWindow = fakeMainWindow;
  statusLabel = fakeStatus;
  accountLabel = fakeAccount;
  browserButton = fakeBrowserButton;
  installButton = fakeInstallButton;
  controlsByID.clear();
  // Each id maps to a handle of the same number, so a test's
  // put(static_cast<controlHandle>(idUser), ...) fills the entry the form read asks for.
  for (int id : {idServer, idInstance, idDatabase, idUser, idPassword, idPort, idInstall, idSqlHelp, idOpenBrowser})
    controlsByID[id] = static_cast<controlHandle>(id);
  v.put(static_cast<controlHandle>(idServer), "localhost");
  v.put(static_cast<controlHandle>(idInstance), "JTLWAWI");
  v.put(static_cast<controlHandle>(idDatabase), "eazybusiness");
  v.put(fakeStatus, "1/2  Korvanta-Konto wird vorbereitet …");
  v.put(fakeAccount, companyNameAtStart);
  v.put(fakeInstallButton, captionInstall);
  v.put(fakeBrowserButton, "Browser öffnen");
  installView(&v);
  // Both buttons start disabled. The clear() below drops only the call list, so these two calls
  // vanish from it while the enabled map keeps false.
  v.setEnabled(fakeBrowserButton, false);
  v.setEnabled(fakeInstallButton, false);
  v.clear();
}

}  // namespace korvanta::testing
