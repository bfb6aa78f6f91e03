#pragma once
// The logic spine between the window and the workers: run flags, named
// controls, the three button commands.
#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "core/form.h"
#include "core/view.h"

namespace korvanta {

// Control ids.
inline constexpr int idServer = 101;
inline constexpr int idInstance = 102;
inline constexpr int idDatabase = 103;
inline constexpr int idUser = 104;
inline constexpr int idPassword = 105;
inline constexpr int idPort = 106;
inline constexpr int idInstall = 201;
inline constexpr int idSqlHelp = 202;
inline constexpr int idOpenBrowser = 203;

// Written on the window thread while the window is created, before any worker
// exists; only read afterwards, from any thread.
extern controlHandle mainWindow;
extern controlHandle statusLabel;
extern controlHandle accountLabel;
extern controlHandle browserButton;
extern controlHandle installButton;
extern std::map<int, controlHandle> controlsByID;

// Set while a run is claimed or in progress / once a run has succeeded (final).
extern std::atomic<bool> installRunning;
extern std::atomic<bool> installDone;

// Starts the installation worker with the form; false when no worker could be
// started. The real one runs the worker on a new detached thread.
using installStarter = std::function<bool(setupForm)>;

// Called once before the window exists (tests: per test).
void configureController(std::string baseURL, installStarter starter);
const std::string& controllerBaseURL();

std::string completionPage(const std::string& baseURL);
std::string sqlHelpPage(const std::string& baseURL);

// Atomically false → true; true when this call made the change.
bool claimRun();
void setRunning(bool running);
// Ends a run that did not succeed; does nothing once installDone is set.
void releaseRun();

// Window thread. True for 201, 202 and 203 whatever the command did.
bool handleCommand(int id);

// Runs fn on a new detached thread; false when the thread cannot be started.
bool startDetached(std::function<void()> fn);

}  // namespace korvanta
