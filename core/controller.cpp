/*
 * Holds the window's control handles and the install state that the UI thread and an install
 * worker share, and turns command ids into actions. installRunning is a claim: claimRun takes it
 * atomically, and releaseRun or setRunning give it back. Once installDone is set, the install
 * button opens the completion page instead. configureController supplies the base URL and the
 * starter; without it the URL is empty and an install click gives its claim back.
 */
#include "core/controller.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "core/pairing_state.h"
#include "core/texts.h"

namespace korvanta {

controlHandle mainWindow = nullControl;
controlHandle statusLabel = nullControl;
controlHandle accountLabel = nullControl;
controlHandle browserButton = nullControl;
controlHandle installButton = nullControl;
std::map<int, controlHandle> controlsByID;

std::atomic<bool> installRunning{false};
std::atomic<bool> installDone{false};

namespace {
std::string baseURLSetting;
installStarter starterSetting;
}  // namespace

void configureController(std::string baseURL, installStarter starter) {
  baseURLSetting = std::move(baseURL);
  starterSetting = std::move(starter);
}

const std::string& controllerBaseURL() { return baseURLSetting; }

std::string completionPage(const std::string& baseURL) { return baseURL + "/?setup=complete"; }
std::string sqlHelpPage(const std::string& baseURL) { return baseURL + "/sql-hilfe"; }

// Only one caller can turn false into true; every other gets false until the claim is given back.
bool claimRun() {
  bool expected = false;
  return installRunning.compare_exchange_strong(expected, true);
}

// Stopping re-enables the button but keeps its caption; releaseRun restores the install caption.
void setRunning(bool running) {
  installRunning.store(running);
  if (running) {
    setEnabled(installButton, false);
    setText(installButton, runningCaption);
  } else {
    setEnabled(installButton, true);
  }
}

void releaseRun() {
  // A finished install keeps its button as it is.
  if (installDone.load()) return;
  setRunning(false);
  setText(installButton, installCaption);
}

namespace {

void installCommand() {
  if (installDone.load()) {
    openBrowser(completionPage(baseURLSetting));
    return;
  }
  bool paired;
  {
    std::shared_lock lock(pairingMu);
    paired = pairingState.paired;
  }
  if (!paired) {
    setText(statusLabel, confirmFirstText);
    return;
  }
  if (installRunning.load()) return;
  setupForm form;
  // The form is read before claiming, so a failed read leaves no claim to give back.
  if (!readFormOnUIThread(form)) return;
  if (!claimRun()) return;
  // A run that succeeded after the check above has cleared installRunning,
  // which is what let this claim through; installDone was stored before that.
  // releaseRun would do nothing now, so the claim goes back directly.
  if (installDone.load()) {
    installRunning.store(false);
    openBrowser(completionPage(baseURLSetting));
    return;
  }
  // A claim whose worker never starts would block every later click.
  if (!starterSetting || !starterSetting(std::move(form))) releaseRun();
}

void browserCommand() {
  std::string url;
  {
    std::shared_lock lock(pairingMu);
    url = pairingState.verificationURL;
  }
  if (!url.empty()) openBrowser(url);
}

}  // namespace

bool handleCommand(int id) {
  switch (id) {
    case idInstall:
      installCommand();
      return true;
    case idSqlHelp:
      openBrowser(sqlHelpPage(baseURLSetting));
      return true;
    case idOpenBrowser:
      browserCommand();
      return true;
    default:
      return false;
  }
}

// Creating a thread throws std::system_error when it cannot start, and that becomes false for the
// caller.
bool startDetached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace korvanta
