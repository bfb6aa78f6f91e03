// The whole installation run against the loopback HTTPS test server serving a
// real archive, with the real extraction, configuration file and child
// process; one row per way out of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "install/install_dir.h"
#include "install/install_run.h"
#include "install/setup_config.h"
#include "service/endpoints.h"
#include "tests/install/pending_removal.h"
#include "tests/support/plant.h"
#include "tests/support/standin.h"
#include "tests/support/expected_texts.h"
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
    s.systemFolder = scratch.join("System32");  // holds no PowerShell unless a test puts one there
    return s;
  }

  void pairAgain() {
    testing::resetProcessState(view);
    view.atEnable.clear();
    std::lock_guard lock(pairingMu);
    pairingState.paired = true;
    pairingState.connectorKey = "k";
    pairingState.syncURL = "s";
    pairingState.orgID = "0";
  }

  std::string installDir() const { return joinCleanPath({programData, "Korvanta", "Connector"}); }
  std::string configPathAt(std::int64_t n) const { return joinCleanPath({tempDir, "Korvanta-Setup-" + std::to_string(n) + ".json"}); }

  std::vector<viewCall> started() const { return {enabled(false), caption(testing::captionRunning), status(step1)}; }
  std::vector<viewCall> ended(const std::string& text) const {
    return {status(text), enabled(true), caption(testing::captionInstall)};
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
      join(started(), {status(step2), status(step3), status(step4), enabled(true), caption(testing::captionOpenApp),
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
  EXPECT_EQ(view.visibleCalls(), (std::vector<viewCall>{status(notPaired), enabled(true), caption(testing::captionInstall)}))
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
  EXPECT_EQ(std::vector<viewCall>(calls.begin() + 4, calls.end()), (std::vector<viewCall>{enabled(true), caption(testing::captionInstall)}));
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
    pairAgain();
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
#ifdef _WIN32
  // The held archive goes when its handle closes: at the end of the run, or
  // when the ending process closes it.
  EXPECT_EQ(afterStart, (std::vector<std::string>{"Korvanta-Connector-1000.zip", "Korvanta-Setup-1001.json"}));
#else
  EXPECT_EQ(afterStart, std::vector<std::string>{"Korvanta-Setup-1001.json"});
#endif
  EXPECT_EQ(testing::folderEntries(tempDir), std::vector<std::string>{});
#ifdef _WIN32
  // The running script's configuration goes at the next restart at the latest.
  EXPECT_TRUE(testing::pendingRemovalAtRestart(configPathAt(1001)));
  EXPECT_FALSE(testing::pendingRemovalAtRestart(joinCleanPath({tempDir, "Korvanta-Connector-1000.zip"})));
#endif

  // Before the script starts, both go (on Windows the held archive when the
  // ending process closes it).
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
#ifdef _WIN32
  EXPECT_EQ(beforeStart, std::vector<std::string>{"Korvanta-Connector-1002.zip"});
#else
  EXPECT_EQ(beforeStart, std::vector<std::string>{});
#endif
  EXPECT_EQ(testing::folderEntries(tempDir), std::vector<std::string>{});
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
  installSettings real = realInstallSettings(server.baseURL());
#ifdef _WIN32
  // The system's PowerShell would run there (Wine's does nothing); this
  // test's stand-in takes its place in a system folder of its own.
  EXPECT_TRUE(programFileExists(joinCleanPath({real.systemFolder, "WindowsPowerShell", "v1.0", "powershell.exe"})))
      << real.systemFolder;
  real.systemFolder = scratch.join("System32");
  ASSERT_TRUE(program.copyTo(joinCleanPath({real.systemFolder, "WindowsPowerShell", "v1.0", "powershell.exe"})));
#else
  EXPECT_EQ(real.systemFolder, "");
#endif
  const std::int64_t before = systemWallClockNanos();
  startInstall(form, real);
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
  EXPECT_EQ(program.startRecords(), testing::hiddenStartRecords());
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
  // Seen by the script while it ran; where files keep no access lists, as
  // far as they keep them.
  if (const std::string& limit = testing::accessListLimit(); !limit.empty()) {
    EXPECT_EQ(program.record(".access"), testing::storedAccessList(ownerOnlyFileDescriptor));
    GTEST_SKIP() << limit;
  }
  std::string expectedRules;
  ASSERT_FALSE(ownerOnlySecurityText(expectedRules));
  EXPECT_EQ(program.record(".access"), expectedRules);
#endif
}

// PowerShell is started by its full path in the system folder when it is
// there: neither PATH nor a program of that name in the installation folder
// (which the archive may bring) takes its place.
TEST_F(InstallRun, SystemFoldersPowerShellIsTheOneStarted) {
  server.script(payloadPath, testing::scriptedReply::text(
                                 200, testing::buildZip({{"setup-gui.ps1", setupScript}, {"powershell.exe", "planted"}})));
  installSettings s = settings();
  const std::string systemShell = joinCleanPath({s.systemFolder, "WindowsPowerShell", "v1.0", "powershell.exe"});
  ASSERT_TRUE(program.copyTo(systemShell));
  env["PATH"] = scratch.join("leer");  // a search would find nothing
  startInstall(form, s);
  EXPECT_TRUE(installDone.load()) << view.textOf(fakeStatus);
  EXPECT_EQ(program.self(), systemShell);
  EXPECT_EQ(program.workingDirectory(), installDir());
#ifdef _WIN32
  // The command line still names it as powershell.exe.
  EXPECT_EQ(program.commandLine().rfind("powershell.exe -NoProfile ", 0), 0u) << program.commandLine();
#endif
}

// A second run secures what the first left (its own folders included) and
// can still write there: the extraction replaces every file it names.
TEST_F(InstallRun, AnEarlierInstallationIsSecuredAndWrittenAgain) {
  startInstall(form, settings());
  ASSERT_TRUE(installDone.load()) << view.textOf(fakeStatus);
  testing::writeWholeFile(joinCleanPath({installDir(), "lib", "extra.log"}), "left by the connector");
  pairAgain();
  server.script(payloadPath, testing::scriptedReply::text(
                                 200, testing::buildZip({{"setup-gui.ps1", "# neu"}, {"lib/Korvanta.psm1", "# neu"}})));
  startInstall(form, settings());
  ASSERT_TRUE(installDone.load()) << view.textOf(fakeStatus);
  EXPECT_EQ(testing::readWholeFile(joinCleanPath({installDir(), "setup-gui.ps1"})), "# neu");
  EXPECT_EQ(testing::readWholeFile(joinCleanPath({installDir(), "lib", "Korvanta.psm1"})), "# neu");
  EXPECT_EQ(testing::readWholeFile(joinCleanPath({installDir(), "lib", "extra.log"})), "left by the connector");
}

// Links and owners planted before a run, as another account could on a
// shared PC: the run stops at the folder step and says why, and nothing is
// written outside the installation folder.
TEST_F(InstallRun, PlantedLinksAndForeignFoldersStopTheRun) {
  const auto quoted = [](const std::string& path) { return "\xE2\x80\x9E" + path + "\xE2\x80\x9C"; };
  const std::string prefix = "Ordner konnte nicht angelegt werden: ";
  const auto link = [&](const std::string& path) {
    return prefix + quoted(path) + " ist eine Verkn\xC3\xBCpfung und muss entfernt werden.";
  };
  struct row {
    const char* name;
    // Plants below the given ProgramData, leading to the given folder
    // outside; returns whether the plant is there.
    std::function<bool(const std::string& base, const std::string& outside)> plant;
    // The status line, from the ProgramData of the row.
    std::function<std::string(const std::string& base)> shown;
    bool needsRoot = false;
  };
  std::vector<std::unique_ptr<testing::plantedLink>> links;  // removed before the scratch folder
  const auto plantLink = [&](const std::string& target, const std::string& link) {
    links.push_back(std::make_unique<testing::plantedLink>(target, link));
    return links.back()->ok();
  };
  const auto company = [](const std::string& base) { return joinCleanPath({base, "Korvanta"}); };
  const auto connector = [](const std::string& base) { return joinCleanPath({base, "Korvanta", "Connector"}); };
  const row rows[] = {
      {"the base is a link", [&](const std::string& base, const std::string& outside) { return plantLink(outside, base); },
       [&](const std::string& base) { return link(base); }},
      {"Korvanta is a link",
       [&](const std::string& base, const std::string& outside) {
         testing::makeFolder(base);
         return plantLink(outside, company(base));
       },
       [&](const std::string& base) { return link(company(base)); }},
      {"Connector is a link",
       [&](const std::string& base, const std::string& outside) {
         testing::makeFolder(company(base));
         return plantLink(outside, connector(base));
       },
       [&](const std::string& base) { return link(connector(base)); }},
      {"a folder inside is a link",
       [&](const std::string& base, const std::string& outside) {
         testing::makeFolder(connector(base));
         return plantLink(outside, joinCleanPath({connector(base), "lib"}));
       },
       [&](const std::string& base) { return link(joinCleanPath({connector(base), "lib"})); }},
      {"a file inside has a second name outside",
       [&](const std::string& base, const std::string& outside) {
         testing::makeFolder(connector(base));
         return testing::plantHardLink(joinCleanPath({outside, "keep.txt"}), joinCleanPath({connector(base), "setup-gui.ps1"}));
       },
       [&](const std::string& base) { return link(joinCleanPath({connector(base), "setup-gui.ps1"})); }},
      {"the base is open to everybody",
       [](const std::string& base, const std::string&) {
         testing::makeFolder(base);
         return testing::plantOpenToAll(base);
       },
       [&](const std::string& base) {
         return prefix + quoted(base) + " ist nicht gesch\xC3\xBCtzt; die Installation ist dort nicht sicher.";
       }},
      {"Korvanta belongs to another account",
       [&](const std::string& base, const std::string&) {
         testing::makeFolder(company(base));
         return testing::plantForeignOwner(company(base));
       },
       [&](const std::string& base) {
         return prefix + quoted(company(base)) +
                " geh\xC3\xB6rt einem anderen Konto und muss von einem Administrator entfernt werden.";
       },
       true},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pairAgain();
    const std::string base = scratch.join("Program Data \xC3\x9C " + std::to_string(++n));
    const std::string outside = scratch.join("outside " + std::to_string(n));
    testing::makeFolder(outside);
    testing::writeWholeFile(joinCleanPath({outside, "keep.txt"}), "bleibt");
    env["ProgramData"] = base;
    if (!r.plant(base, outside)) {
      if (r.needsRoot) {
        std::cout << "[ SKIPPED  ] " << r.name << ": changing an owner needs root on the host\n";
        continue;
      }
      FAIL() << "could not plant";
    }
    startInstall(form, settings());
    EXPECT_EQ(view.visibleCalls(), join(started(), ended(r.shown(base)))) << testing::describe(view.visibleCalls());
    EXPECT_EQ(testing::folderEntries(outside), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(testing::readWholeFile(joinCleanPath({outside, "keep.txt"})), "bleibt");
    EXPECT_FALSE(program.ran());
  }
}

// A link to a file inside the installation folder ends the folder step too.
// Under Wine a host link to a file carries no reparse attribute, and
// removing or securing it would act on what it leads to: it is known by the
// place the system gives it.
TEST_F(InstallRun, APlantedLinkToAFileIsNeverWrittenThrough) {
  const std::string outside = scratch.join("outside");
  testing::makeFolder(outside);
  testing::writeWholeFile(joinCleanPath({outside, "keep.txt"}), "bleibt");
  testing::makeFolder(installDir());
  const std::string planted = joinCleanPath({installDir(), "setup-gui.ps1"});
  const testing::plantedLink link(joinCleanPath({outside, "keep.txt"}), planted);
  ASSERT_TRUE(link.ok());
  startInstall(form, settings());
  EXPECT_EQ(view.visibleCalls(),
            join(started(), ended("Ordner konnte nicht angelegt werden: \xE2\x80\x9E" + planted +
                                  "\xE2\x80\x9C ist eine Verkn\xC3\xBCpfung und muss entfernt werden.")))
      << testing::describe(view.visibleCalls());
  EXPECT_FALSE(program.ran());
  EXPECT_EQ(testing::folderEntries(outside), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(testing::readWholeFile(joinCleanPath({outside, "keep.txt"})), "bleibt");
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
