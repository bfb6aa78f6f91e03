#include "install/install_run.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/texts.h"
#include "core/view.h"
#include "install/download.h"
#include "system/environment.h"
#include "install/install_dir.h"
#include "install/setup_config.h"
#include "archive/unzip.h"
#include "service/endpoints.h"

namespace korvanta {

namespace {

constexpr const char* scriptName = "setup-gui.ps1";

// The temporary files of the run in progress, so that the process's exit path
// can remove them when the window closes mid-run. Never destroyed: a worker
// may still touch it while the process ends.
struct runTempFiles {
  std::mutex mu;
  std::string archive;
  std::string config;
  bool scriptStarted = false;
  bool closing = false;
};

runTempFiles& currentRunFiles() {
  static runTempFiles* files = new runTempFiles;
  return *files;
}

// A temporary file of the run, known to the exit path for as long as this
// lives.
class exitPathEntry {
 public:
  exitPathEntry(std::string runTempFiles::*slot, std::string path) : slot_(slot), path_(std::move(path)) {
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    files.*slot_ = path_;
  }
  ~exitPathEntry() {
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    if (files.*slot_ == path_) (files.*slot_).clear();
    if (slot_ == &runTempFiles::config) files.scriptStarted = false;
  }
  exitPathEntry(const exitPathEntry&) = delete;
  exitPathEntry& operator=(const exitPathEntry&) = delete;

 private:
  std::string runTempFiles::*slot_;
  std::string path_;
};

// One armed removal: the file is removed when the run leaves the scope, and
// is known to the exit path meanwhile.
class armedRemoval {
 public:
  armedRemoval(std::string runTempFiles::*slot, std::string path) : entry_(slot, path), path_(std::move(path)) {
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    // The exit path has already swept: what this run made since goes now.
    if (files.closing) removeTempFile(path_);
  }
  ~armedRemoval() { removeTempFile(path_); }
  armedRemoval(const armedRemoval&) = delete;
  armedRemoval& operator=(const armedRemoval&) = delete;

 private:
  exitPathEntry entry_;
  std::string path_;
};

// The system's own PowerShell, when the system folder holds it.
std::string systemPowerShell(const std::string& systemFolder) {
  if (systemFolder.empty()) return {};
  const std::string file = joinCleanPath({systemFolder, "WindowsPowerShell", "v1.0", "powershell.exe"});
  return programFileExists(file) ? file : std::string();
}

}  // namespace

installSettings realInstallSettings(std::string baseURL) {
  installSettings settings;
  settings.baseURL = std::move(baseURL);
  settings.environment = environmentVariable;
  settings.temp = realTempPlace();
  settings.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  settings.launch = runProcess;
  settings.systemFolder = systemDirectory();
  return settings;
}

void startInstall(setupForm form, const installSettings& settings) {
  // First armed, so last to run: gives the claim back on every way out.
  scopeExit release([] { releaseRun(); });

  std::string connectorKey;
  std::string syncURL;
  std::string orgID;
  {
    std::shared_lock lock(pairingMu);
    connectorKey = pairingState.connectorKey;
    syncURL = pairingState.syncURL;
    orgID = pairingState.orgID;
  }
  if (connectorKey.empty() || syncURL.empty()) {
    setText(statusLabel, notPairedText);
    return;
  }

  {
    // A new run in the same process: the window is still there to start it.
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    files.closing = false;
  }
  setRunning(true);
  setText(statusLabel, downloadingText);

  installFolders folders;
  error failure = installDirectory(settings.environment, settings.temp.directory, folders);
  if (!failure) failure = createInstallFolder(folders);
  if (failure) {
    setText(statusLabel, folderFailedPrefix + *failure);
    return;
  }
  const std::string& installDir = folders.connector;

  std::string zipPath;
  if (error e = settings.temp.newPath(archiveFilePrefix, archiveFileSuffix, zipPath)) {
    setText(statusLabel, downloadFailedPrefix + *e);
    return;
  }
  // The archive lives in this one handle from the download to the end of the
  // run and goes when it closes, a partly written one too.
  heldFile archive;
  const exitPathEntry archiveEntry(&runTempFiles::archive, zipPath);
  if (error e = downloadFile(settings.baseURL + payloadPath, archive, zipPath)) {
    setText(statusLabel, downloadFailedPrefix + *e);
    return;
  }

  setText(statusLabel, preparingText);
  if (error e = unzip(archive, installDir)) {
    setText(statusLabel, unzipFailedPrefix + *e);
    return;
  }

  setupConfigResult config = writeSetupConfig(form, connectorKey, syncURL, orgID, settings.baseURL, settings.temp);
  if (config.failure) {
    setText(statusLabel, configFailedPrefix + *config.failure);
    return;
  }
  const armedRemoval removeConfig(&runTempFiles::config, config.configPath);

  setText(statusLabel, checkingText);
  processRequest script;
  script.program = "powershell.exe";
  script.programFile = systemPowerShell(settings.systemFolder);
  script.arguments = setupScriptArguments(joinCleanPath({installDir, scriptName}), config.configPath);
  script.workingDirectory = installDir;
  script.searchPath = settings.environment("PATH").value_or("");
  script.onStarted = [] {
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    files.scriptStarted = true;
  };
  {
    // The window has closed meanwhile and the process is ending: a script
    // started now would find its configuration gone.
    auto& files = currentRunFiles();
    std::lock_guard lock(files.mu);
    if (files.closing) return;
  }
  const processOutcome outcome = settings.launch(script);
  if (outcome.startError || outcome.exitCode != 0) {
    setText(statusLabel, scriptFailureText(outcome));
    return;
  }

  setText(statusLabel, successText);
  installDone.store(true);
  installRunning.store(false);
  setEnabled(installButton, true);
  setText(installButton, openAppCaption);
  settings.sleep(std::chrono::milliseconds(900));
  openBrowser(completionPage(settings.baseURL));
}

void removeRunTempFilesAtExit() {
  auto& files = currentRunFiles();
  std::lock_guard lock(files.mu);
  files.closing = true;
  // Windows removes the held archive itself when the process's handles close.
  if (!files.archive.empty()) removeHeldFileAtExit(files.archive);
  // A script that has started may still be reading its configuration, which
  // holds the SQL password and the connector key: on Windows it goes at the
  // next restart at the latest.
  if (!files.config.empty()) removeTempFileAtExit(files.config, !files.scriptStarted);
}

}  // namespace korvanta
