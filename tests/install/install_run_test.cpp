// The whole installation run against the loopback HTTPS test server serving a
// real archive, with the real extraction, configuration file and child
// process; one row per way out of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "install/install_dir.h"
#include "install/install_run.h"
#include "install/setup_config.h"
#include "service/endpoints.h"
#include "tests/install/pending_removal.h"
#include "tests/install/standin.h"
#include "tests/support/fake_view.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_server.h"
#include "tests/support/zip_builder.h"

namespace korvanta {
namespace {

using testing::fakeInstallButton;
using testing::fakeStatus;
using testing::viewCall;

const std::string notPaired = "Korvanta-Konto ist noch nicht verbunden. Bitte Browser-Freigabe abschlie\xC3\x9F" "en.";
const std::string step1 = "1/4  Connector wird sicher heruntergeladen \xE2\x80\xA6";
const std::string step2 = "2/4  Komponenten werden vorbereitet \xE2\x80\xA6";
const std::string step3 = "3/4  JTL-SQL wird gepr\xC3\xBC" "ft und der erste Sync ausgef\xC3\xBC" "hrt \xE2\x80\xA6";
const std::string step4 =
    "4/4  Verbunden. Daten wurden erfolgreich synchronisiert. Korvanta wird ge\xC3\xB6" "ffnet \xE2\x80\xA6";
const std::string setupScript = "# setup-gui.ps1\r\nparam([string]$ConfigPath)\r\n";

viewCall status(const std::string& text) { return {"setText", fakeStatus, text}; }
viewCall caption(const std::string& text) { return {"setText", fakeInstallButton, text}; }
viewCall enabled(bool on) { return {"setEnabled", fakeInstallButton, on ? "1" : "0"}; }

// Also notes the run flags and which temporary files exist at each call, so
// that the order of the success step and of the clean-up can be checked.
class flagView : public testing::fakeView {
 public:
  struct snapshot {
    bool done;
    bool running;
    std::vector<std::string> tempFiles;
  };
  std::string tempDir;
  std::vector<snapshot> atEnable;  // one per setEnabled(installButton, true)
  void setEnabled(controlHandle control, bool on) override {
    if (control == fakeInstallButton && on)
      atEnable.push_back({installDone.load(), installRunning.load(), testing::folderEntries(tempDir)});
    fakeView::setEnabled(control, on);
  }
};

class InstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetProcessState(view);
    ASSERT_TRUE(server.start());
    server.script(payloadPath, testing::scriptedReply::text(200, archive()));
    {
      std::lock_guard lock(pairingMu);
      pairingState.paired = true;
      pairingState.connectorKey = "ck_test_\"geheim\"";
      pairingState.syncURL = "https://sync.example/s?a=1&b=2";
      pairingState.orgID = "42";
    }
    tempDir = scratch.join("Temp mit Bl\xC3\xA4nk");
    testing::makeFolder(tempDir);
    view.tempDir = tempDir;
    programData = scratch.join("Program Data \xC3\x9C");
    env["ProgramData"] = programData;
    env["PATH"] = program.folder();
    form.Server = "sql.local";
    form.Instance = "JTLWAWI";
    form.Database = "eazybusiness";
    form.User = "sa";
    form.Password = " geheim\"\\<&> ";
    form.Port = "";
  }

  static std::string archive() {
    return testing::buildZip({{"setup-gui.ps1", setupScript}, {"lib/", ""}, {"lib/Korvanta.psm1", "# module"}});
  }

  installSettings settings() {
    installSettings s;
    s.baseURL = server.baseURL();
    s.environment = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.temp.directory = [this](std::string& dir) -> error {
      dir = tempDir;
      return std::nullopt;
    };
    s.temp.wallClockNanos = [this] { return clock++; };
    s.sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      callsAtPause = view.visibleCalls().size();
    };
    s.launch = runProcess;
    return s;
  }

  std::string installDir() const { return joinCleanPath({programData, "Korvanta", "Connector"}); }
  std::string configPathAt(std::int64_t n) const { return joinCleanPath({tempDir, "Korvanta-Setup-" + std::to_string(n) + ".json"}); }

  std::vector<viewCall> started() const { return {enabled(false), caption(runningCaption), status(step1)}; }
  std::vector<viewCall> ended(const std::string& text) const {
    return {status(text), enabled(true), caption(installCaption)};
  }
  static std::vector<viewCall> join(std::vector<viewCall> a, const std::vector<viewCall>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  void expectReleased() {
    EXPECT_FALSE(installRunning.load());
    EXPECT_FALSE(installDone.load());
    ASSERT_FALSE(view.atEnable.empty());
    // By the time the claim is given back, every temporary file is gone.
    EXPECT_EQ(view.atEnable.back().tempFiles, blockers);
  }

  flagView view;
  testing::testServer server;
  testing::runScratch scratch;
  testing::standIn program{scratch};
  std::string tempDir;
  std::string programData;
  std::map<std::string, std::string> env;
  setupForm form;
  std::int64_t clock = 1000;
  std::vector<std::chrono::milliseconds> pauses;
  std::size_t callsAtPause = 0;
  std::vector<std::string> blockers;  // what a test put into the temporary folder itself
};

TEST_F(InstallRun, SuccessRunsTheScriptWithEverythingItNeeds) {
  program.setOutput("WARNUNG: nur ein Hinweis\r\n");
  startInstall(form, settings());

  const std::vector<viewCall> expected =
      join(started(), {status(step2), status(step3), status(step4), enabled(true), caption(openAppCaption),
                       {"openBrowser", nullControl, server.baseURL() + "/?setup=complete"}});
  EXPECT_EQ(view.visibleCalls(), expected) << testing::describe(view.visibleCalls());
  EXPECT_TRUE(installDone.load());
  EXPECT_FALSE(installRunning.load());
  // installDone was set before installRunning was cleared and the button enabled.
  ASSERT_EQ(view.atEnable.size(), 1u);
  EXPECT_TRUE(view.atEnable[0].done);
  EXPECT_FALSE(view.atEnable[0].running);
  // The pause comes after the caption and before the browser.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(900)});
  EXPECT_EQ(callsAtPause, expected.size() - 1);

  // What the script got: the nine arguments, the folder, the configuration.
  const std::string configPath = configPathAt(1001);
  EXPECT_EQ(program.arguments(),
            setupScriptArguments(joinCleanPath({installDir(), "setup-gui.ps1"}), configPath));
  EXPECT_EQ(program.workingDirectory(), installDir());
  EXPECT_EQ(program.record(".config"),
            encodeSetupConfig(form, "ck_test_\"geheim\"", "https://sync.example/s?a=1&b=2", "42", server.baseURL()));
#ifdef _WIN32
  EXPECT_EQ(program.commandLine(), windowsCommandLine([&] {
              std::vector<std::string> line = {"powershell.exe"};
              const auto args = setupScriptArguments(joinCleanPath({installDir(), "setup-gui.ps1"}), configPath);
              line.insert(line.end(), args.begin(), args.end());
              return line;
            }()));
#else
  EXPECT_EQ(program.record(".mode"), "600\n");
#endif
  // The package stays; the temporary files are gone.
  EXPECT_EQ(testing::readWholeFile(joinCleanPath({installDir(), "setup-gui.ps1"})), setupScript);
  EXPECT_EQ(testing::folderEntries(tempDir), std::vector<std::string>{});
  const auto requests = server.requests(payloadPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(InstallRun, CredentialsMissing) {
  {
    std::lock_guard lock(pairingMu);
    pairingState.syncURL.clear();
  }
  startInstall(form, settings());
  EXPECT_EQ(view.visibleCalls(), (std::vector<viewCall>{status(notPaired), enabled(true), caption(installCaption)}))
      << testing::describe(view.visibleCalls());
  expectReleased();
  EXPECT_TRUE(server.requests(payloadPath).empty());
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, FolderNotCreated) {
  // A regular file stands where a folder of the installation path must go.
  testing::writeWholeFile(programData, "not a folder");
  startInstall(form, settings());
  const auto calls = view.visibleCalls();
  ASSERT_EQ(calls.size(), 6u) << testing::describe(calls);
  EXPECT_EQ(std::vector<viewCall>(calls.begin(), calls.begin() + 3), started());
  EXPECT_EQ(calls[3].text.rfind("Ordner konnte nicht angelegt werden: ", 0), 0u) << calls[3].text;
  EXPECT_GT(calls[3].text.size(), std::string("Ordner konnte nicht angelegt werden: ").size());
  EXPECT_EQ(std::vector<viewCall>(calls.begin() + 4, calls.end()), (std::vector<viewCall>{enabled(true), caption(installCaption)}));
  expectReleased();
  EXPECT_TRUE(server.requests(payloadPath).empty());
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, ProgramDataBlankFallsBackToTheTemporaryFolder) {
  env["ProgramData"] = " \t";
  startInstall(form, settings());
  EXPECT_TRUE(installDone.load());
  EXPECT_EQ(program.workingDirectory(), joinCleanPath({tempDir, "Korvanta", "Connector"}));
  EXPECT_EQ(testing::folderEntries(tempDir), std::vector<std::string>{"Korvanta"});
}

TEST_F(InstallRun, DownloadRefused) {
  server.script(payloadPath, testing::scriptedReply::text(404, "nicht da"));
  startInstall(form, settings());
  EXPECT_EQ(view.visibleCalls(),
            join(started(), ended("Download fehlgeschlagen: Download fehlgeschlagen (HTTP 404): nicht da")))
      << testing::describe(view.visibleCalls());
  expectReleased();
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, DownloadCutOffLeavesNoPartialArchive) {
  testing::scriptedReply cut = testing::scriptedReply::text(200, std::string(200000, 'z'));
  cut.closeAt = 100000;
  server.script(payloadPath, cut);
  startInstall(form, settings());
  const auto calls = view.visibleCalls();
  ASSERT_EQ(calls.size(), 6u) << testing::describe(calls);
  EXPECT_EQ(calls[3].text.rfind("Download fehlgeschlagen: ", 0), 0u) << calls[3].text;
  expectReleased();
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, ExtractionFailed) {
  server.script(payloadPath, testing::scriptedReply::text(200, "das ist kein ZIP-Archiv"));
  startInstall(form, settings());
  const auto calls = view.visibleCalls();
  ASSERT_EQ(calls.size(), 7u) << testing::describe(calls);
  EXPECT_EQ(calls[3], status(step2));
  EXPECT_EQ(calls[4].text.rfind("Connector konnte nicht entpackt werden: ", 0), 0u) << calls[4].text;
  expectReleased();
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, ConfigurationNotWritten) {
  // A folder stands under the name the configuration file gets.
  testing::makeFolder(configPathAt(1001));
  blockers = {"Korvanta-Setup-1001.json"};
  startInstall(form, settings());
  const auto calls = view.visibleCalls();
  ASSERT_EQ(calls.size(), 7u) << testing::describe(calls);
  EXPECT_EQ(calls[3], status(step2));
  EXPECT_EQ(calls[4].text.rfind("Setup-Konfiguration konnte nicht erstellt werden: ", 0), 0u) << calls[4].text;
  EXPECT_EQ(calls[4].text.find("geheim"), std::string::npos);
  expectReleased();
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, ScriptNotStarted) {
  env["PATH"] = scratch.join("leer");
  startInstall(form, settings());
  const auto calls = view.visibleCalls();
  ASSERT_EQ(calls.size(), 8u) << testing::describe(calls);
  EXPECT_EQ(calls[4], status(step3));
  EXPECT_EQ(calls[5].text.rfind("Einrichtung nicht abgeschlossen. \"powershell.exe\" ", 0), 0u) << calls[5].text;
  expectReleased();
  EXPECT_FALSE(program.ran());
}

TEST_F(InstallRun, ScriptFailed) {
  struct row {
    std::string output;
    std::uint32_t code;
    std::string shown;
  };
  const row rows[] = {
      {"SQL-Anmeldung fehlgeschlagen.\r\nPr\xC3\xBC" "fe Benutzer und Passwort.\r\n", 2,
       "Einrichtung nicht abgeschlossen. SQL-Anmeldung fehlgeschlagen. \xC2\xB7 Pr\xC3\xBC" "fe Benutzer und Passwort."},
      {"  \r\n", 1, "Einrichtung nicht abgeschlossen. exit status 1"},
  };
  for (const auto& r : rows) {
    testing::resetProcessState(view);
    view.atEnable.clear();
    {
      std::lock_guard lock(pairingMu);
      pairingState.paired = true;
      pairingState.connectorKey = "k";
      pairingState.syncURL = "s";
      pairingState.orgID = "0";
    }
    program.setOutput(r.output);
    program.setExitCode(r.code);
    startInstall(form, settings());
    EXPECT_EQ(view.visibleCalls(), join(started(), join({status(step2), status(step3)}, ended(r.shown))))
        << testing::describe(view.visibleCalls());
    expectReleased();
    // The script read its configuration while it ran.
    EXPECT_EQ(program.record(".config"), encodeSetupConfig(form, "k", "s", "0", server.baseURL()));
  }
  // A failed run can be followed by another: new names, the archive again.
  EXPECT_EQ(server.requests(payloadPath).size(), 2u);
}

// When the window closes mid-run the exit path removes the archive, and the
// configuration only while the script has not started yet.
TEST_F(InstallRun, ExitPathDuringTheRun) {
  std::vector<std::string> beforeStart;
  std::vector<std::string> afterStart;
  installSettings s = settings();
  s.launch = [&](const processRequest& request) {
    processRequest wrapped = request;
    wrapped.onStarted = [&, inner = request.onStarted] {
      if (inner) inner();
      removeRunTempFilesAtExit();
      afterStart = testing::folderEntries(tempDir);
    };
    beforeStart = testing::folderEntries(tempDir);
    return runProcess(wrapped);
  };
  startInstall(form, s);
  EXPECT_EQ(beforeStart, (std::vector<std::string>{"Korvanta-Connector-1000.zip", "Korvanta-Setup-1001.json"}));
  EXPECT_EQ(afterStart, std::vector<std::string>{"Korvanta-Setup-1001.json"});
  EXPECT_EQ(testing::folderEntries(tempDir), std::vector<std::string>{});
#ifdef _WIN32
  // The running script's configuration goes at the next restart at the latest.
  EXPECT_TRUE(testing::pendingRemovalAtRestart(configPathAt(1001)));
#endif

  // Before the script starts, both go.
  testing::resetProcessState(view);
  {
    std::lock_guard lock(pairingMu);
    pairingState.paired = true;
    pairingState.connectorKey = "k";
    pairingState.syncURL = "s";
  }
  s.launch = [&](const processRequest& request) {
    removeRunTempFilesAtExit();
    beforeStart = testing::folderEntries(tempDir);
    return runProcess(request);
  };
  startInstall(form, s);
  EXPECT_EQ(beforeStart, std::vector<std::string>{});
}

// The real platform wiring: the user's temporary folder (under Wine
// "C:\users\Jürgen Müller\AppData\Local\Temp"), ProgramData and PATH
// from the process environment, the real clock and pause.
TEST_F(InstallRun, RealSettingsUseTheUsersFolders) {
  const testing::scopedEnv programDataVariable("ProgramData", programData);
#ifdef _WIN32
  const char listSeparator = ';';
#else
  const char listSeparator = ':';
#endif
  const testing::scopedEnv pathVariable("PATH", program.folder() + listSeparator + testing::getEnv("PATH").value_or(""));
  std::string userTemp;
  ASSERT_FALSE(systemTempDirectory(userTemp));
  const std::int64_t before = systemWallClockNanos();
  startInstall(form, realInstallSettings(server.baseURL()));
  ASSERT_TRUE(installDone.load()) << view.textOf(fakeStatus);

  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 9u);
  const std::string configPath = args[8];
  const std::string prefix = joinCleanPath({userTemp, "Korvanta-Setup-"});
  ASSERT_EQ(configPath.rfind(prefix, 0), 0u) << configPath;
  const std::int64_t stamp = std::stoll(configPath.substr(prefix.size()));
  EXPECT_GT(stamp, before);
  EXPECT_FALSE(testing::fileExists(configPath));
  EXPECT_EQ(program.workingDirectory(), installDir());
  EXPECT_EQ(args[6], joinCleanPath({installDir(), "setup-gui.ps1"}));
  // No archive of this run is left in the user's temporary folder.
  for (const auto& name : testing::folderEntries(userTemp)) {
    if (name.rfind("Korvanta-Connector-", 0) != 0) continue;
    const std::int64_t n = std::stoll(name.substr(std::string("Korvanta-Connector-").size()));
    EXPECT_FALSE(n >= before && n < stamp) << name;
  }
#ifdef _WIN32
  EXPECT_EQ(program.commandLine(), windowsCommandLine([&] {
              std::vector<std::string> line = {"powershell.exe"};
              line.insert(line.end(), args.begin(), args.end());
              return line;
            }()));
  // Seen by the script while it ran, where the file system keeps access rules.
  std::string expectedRules;
  ASSERT_FALSE(ownerOnlySecurityText(expectedRules));
  if (program.record(".access") != expectedRules)
    GTEST_SKIP() << "the file system does not keep security descriptors (the script saw \""
                 << program.record(".access") << "\")";
#endif
}

// The run as the install button starts it: on its own thread, after the claim;
// a second click meanwhile starts nothing.
class InstallRunThreads : public InstallRun {};

TEST_F(InstallRunThreads, ClickStartsOneRunOnAWorkerThread) {
  view.put(static_cast<controlHandle>(idUser), "sa");
  view.put(static_cast<controlHandle>(idPassword), "pw");
  std::atomic<int> starts{0};
  std::atomic<bool> finished{false};
  const installSettings s = settings();
  configureController(server.baseURL(), [&](setupForm f) {
    ++starts;
    return startDetached([&, f] {
      startInstall(f, s);
      finished.store(true);
    });
  });
  EXPECT_TRUE(handleCommand(idInstall));
  EXPECT_TRUE(handleCommand(idInstall));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  configureController({}, nullptr);
  ASSERT_TRUE(finished.load());
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(installDone.load());
  EXPECT_EQ(view.browserOpens(), std::vector<std::string>{server.baseURL() + "/?setup=complete"});
  EXPECT_EQ(program.arguments().size(), 9u);
}

TEST(InstallRunSettings, RealClockAndSleepAreWired) {
  const installSettings s = realInstallSettings("https://app.korvanta.de");
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(static_cast<double>(s.temp.wallClockNanos()), static_cast<double>(now), 60e9);
  const auto start = std::chrono::steady_clock::now();
  s.sleep(std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  std::string dir;
  EXPECT_FALSE(s.temp.directory(dir));
  EXPECT_FALSE(dir.empty());
}

}  // namespace
}  // namespace korvanta
