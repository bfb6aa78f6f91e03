#pragma once
// The program's entry, apart from the final ExitProcess: elevation, resources,
// class, window, pairing worker, message loop.
#include <windows.h>

#include <functional>
#include <string>

#include "core/controller.h"

namespace korvanta {

// The two Windows calls the elevation check depends on, replaceable by tests.
struct elevationCalls {
  std::function<bool()> isUserAnAdmin;
  std::function<void(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                     const wchar_t* directory, int show)>
      shellExecute;
};

// IsUserAnAdmin and ShellExecuteW (with COM initialised on the calling thread).
elevationCalls systemElevationCalls();

// The full path of the running executable as the system reports it; empty
// when it cannot be had.
std::string ownExecutablePath();

// True when already elevated; otherwise asks the shell once to start this
// executable again with "runas" and returns false. The answer is not looked at.
bool adminElevate(const elevationCalls& calls);

struct entrySettings {
  elevationCalls elevation = systemElevationCalls();
  std::string baseURL;
  installStarter starter;
  // The pairing worker's body, run once on a detached thread of its own.
  std::function<void()> pairing;
};

// On the thread that started the process, which stays the window thread.
// Returns when the relaunch was requested, or when the message loop has ended
// (quit message or a failing GetMessageW). The caller then ends the process.
void runEntry(const entrySettings& settings);

}  // namespace korvanta
