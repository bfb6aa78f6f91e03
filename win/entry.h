#pragma once
// The program's entry, apart from the final ExitProcess: elevation, resources,
// class, window, pairing worker, message loop.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/controller.h"

namespace korvanta {

// The one argument the relaunch passes, so that the elevated instance knows
// it is one and never relaunches in turn.
inline constexpr const wchar_t* relaunchArgument = L"--elevated";

// What the elevation check asks of Windows, replaceable by tests (none of
// them may open a modal box).
struct elevationCalls {
  std::function<bool()> isUserAnAdmin;
  std::function<void(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                     const wchar_t* directory, int show)>
      shellExecute;
  // The program's arguments, without its own name.
  std::function<std::vector<std::wstring>()> arguments;
  // A modal message box with an OK button; returns once it is closed.
  std::function<void(const std::string& title, const std::string& text)> showMessage;
};

// IsUserAnAdmin, ShellExecuteW (with COM initialised on the calling thread),
// this process's command line and MessageBoxW.
elevationCalls systemElevationCalls();

// The arguments of a command line as Windows splits them
// (CommandLineToArgvW), without the program's name.
std::vector<std::wstring> commandLineArguments(const wchar_t* commandLine);

// The full path of the running executable as the system reports it; empty
// when it cannot be had.
std::string ownExecutablePath();

// True when already elevated. Otherwise, unless this instance is itself the
// relaunch, asks the shell once to start this executable again with "runas"
// and relaunchArgument; the answer is not looked at. A relaunch that still has
// no administrator rights (UAC off, a standard user) tells the user so in a
// message box instead of starting yet another instance. False in both cases.
bool adminElevate(const elevationCalls& calls);

struct entrySettings {
  elevationCalls elevation = systemElevationCalls();
  std::string baseURL;
  installStarter starter;
  // The pairing worker's body, run once on a detached thread of its own.
  std::function<void()> pairing;
};

// On the thread that started the process, which stays the window thread.
// Returns when the relaunch was requested or refused, or when the message
// loop has ended (quit message or a failing GetMessageW). The caller then
// ends the process.
void runEntry(const entrySettings& settings);

}  // namespace korvanta
