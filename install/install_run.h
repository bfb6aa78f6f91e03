#pragma once
// The installation worker: downloads the connector package, unpacks it,
// writes the setup configuration, runs the package's setup script hidden and
// reports every step in the status line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/form.h"
#include "system/process.h"
#include "install/setup_script.h"
#include "system/temp_files.h"

namespace korvanta {

struct installSettings {
  std::string baseURL;
  // An environment variable by name ("ProgramData", "PATH"); nothing when unset.
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // Temporary directory and wall clock for the two temporary file names.
  tempPlace temp;
  // The 0.9 s pause before the completion page opens.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<processOutcome(const processRequest&)> launch;
  // The system folder: its WindowsPowerShell\v1.0\powershell.exe is started
  // when it exists; otherwise "powershell.exe" is looked for through PATH.
  std::string systemFolder;
};

// The real environment, temporary directory, clocks, sleep, process start
// and system folder.
installSettings realInstallSettings(std::string baseURL);

// The worker body; runs on the thread it is called on (a detached worker
// started after the install command has claimed the run) and returns when the
// run has ended. Every outcome is shown through the view.
void startInstall(setupForm form, const installSettings& settings);

// For the process's exit path when the window closes during a run: removes
// the run's archive, and its configuration file unless the setup script has
// already been started (it may still be reading it). On Windows what cannot
// go now (the archive while it is being written, the configuration of a
// running script) is removed by the system at the next restart. Files a
// worker makes after this call are removed as soon as they are made, and no
// script is started any more. Safe to call from any thread at any time, also
// when no run exists.
void removeRunTempFilesAtExit();

}  // namespace korvanta
