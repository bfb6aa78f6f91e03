/*
 * Tests handleCommand against fakeView, which records every view call. The controller works on
 * process-wide state: pairingState under pairingMu, the atomics installRunning and installDone,
 * the install button, and a starter callback registered through configureController that receives
 * the checked setupForm. SetUp resets all of it through resetProcessState and registers the
 * starter again, so each test and each table row starts from the same state. claimRun, setRunning
 * and releaseRun form the claim protocol that keeps two clicks from starting two runs.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fake_view.h"

namespace korvanta {
namespace {

using testing::describe;
using testing::fakeView;
using testing::viewCall;
using testing::fakeStatus;
using testing::fakeInstallButton;

const std::string base = "https://svc.example:8443";
const std::string notPaired = "Bestätige zuerst diesen Windows-PC im geöffneten Korvanta-Browserfenster.";
const std::string formMissing = "Bitte SQL-Benutzer und SQL-Passwort eintragen.";

class ControllerTest : public ::testing::Test {
 protected:
  // The starter counts calls, keeps the last form and returns starterResult; false makes the start
  // fail, so the command must hand the claim back. It captures this, so it is valid only while the
  // fixture lives.
  void SetUp() override {
    testing::resetProcessState(view);
    starts = 0;
    configureController(base, [this](setupForm f) {
      ++starts;
      lastForm = f;
      return starterResult;
    });
  }
  // Detaches the view, so later view calls no longer reach this test's fakeView.
  void TearDown() override { installView(nullptr); }

  // Marks the process paired with the given verification URL, writing the shared pairing state
  // under pairingMu.
  void pair(const std::string& url = "https://svc.example:8443/connect/1") {
    std::lock_guard lock(pairingMu);
    pairingState.verificationURL = url;
    pairingState.paired = true;
    pairingState.connectorKey = "ck";
    pairingState.syncURL = "https://sync";
  }
  void fillLogin() {
    view.put(static_cast<controlHandle>(idUser), "sa");
    view.put(static_cast<controlHandle>(idPassword), "pw");
  }

  fakeView view;
  int starts = 0;
  bool starterResult = true;
  setupForm lastForm;
};

// One row per command in one state: paired, login filled, run claimed, run done, then the command
// id and the expected return value, starter count, visible view calls and installRunning
// afterwards.
struct commandCase {
  const char* name;
  bool paired;
  bool login;
  bool running;
  bool done;
  int id;
  bool handled;
  int starts;
  std::vector<viewCall> calls;
  bool runningAfter;
};

TEST_F(ControllerTest, CommandsInEveryState) {
  // For install, a finished run opens the completion page even when unpaired and without a login.
  // Otherwise being unpaired gives the pairing hint, a missing login gives the form hint, and an
  // existing claim makes the click do nothing. A run starts only when none of these apply, and it
  // stays claimed. SQL help opens its page in every state. The browser command opens the
  // verification URL only when one is set. Edit notifications and unknown ids are not handled.
  const std::vector<commandCase> cases = {
      {"install before pairing", false, true, false, false, idInstall, true, 0,
       {{"setText", fakeStatus, notPaired}}, false},
      {"install with login missing", true, false, false, false, idInstall, true, 0,
       {{"setText", fakeStatus, formMissing}}, false},
      {"install while a run is claimed", true, true, true, false, idInstall, true, 0, {}, true},
      {"install after success opens completion page", true, true, false, true, idInstall, true, 0,
       {{"openBrowser", 0, base + "/?setup=complete"}}, false},
      {"install after success even unpaired", false, false, false, true, idInstall, true, 0,
       {{"openBrowser", 0, base + "/?setup=complete"}}, false},
      {"install starts a run", true, true, false, false, idInstall, true, 1, {}, true},
      {"sql help before pairing", false, false, false, false, idSqlHelp, true, 0,
       {{"openBrowser", 0, base + "/sql-hilfe"}}, false},
      {"sql help during a run", true, true, true, false, idSqlHelp, true, 0,
       {{"openBrowser", 0, base + "/sql-hilfe"}}, true},
      {"sql help after success", true, true, false, true, idSqlHelp, true, 0,
       {{"openBrowser", 0, base + "/sql-hilfe"}}, false},
      {"browser with url", true, false, false, false, idOpenBrowser, true, 0,
       {{"openBrowser", 0, "https://svc.example:8443/connect/1"}}, false},
      {"browser without url", false, false, false, false, idOpenBrowser, true, 0, {}, false},
      {"edit notification", true, true, false, false, idServer, false, 0, {}, false},
      {"unknown id", true, true, false, false, 0, false, 0, {}, false},
      {"id 204", true, true, false, false, 204, false, 0, {}, false},
  };
  for (const auto& c : cases) {
    // SetUp runs again for each row to reset the view, the counters and the process state between
    // cases.
    SetUp();
    if (c.paired) pair();
    if (c.login) fillLogin();
    installRunning = c.running;
    installDone = c.done;
    EXPECT_EQ(handleCommand(c.id), c.handled) << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_EQ(view.visibleCalls(), c.calls) << c.name << "\nrecorded:\n" << describe(view.calls());
    EXPECT_EQ(installRunning.load(), c.runningAfter) << c.name;
    // No command in the table changes installDone.
    EXPECT_EQ(installDone.load(), c.done) << c.name;
  }
}

TEST_F(ControllerTest, InstallHandsTheCleanedFormToTheWorker) {
  pair();
  view.put(static_cast<controlHandle>(idServer), "  sql01 ");
  view.put(static_cast<controlHandle>(idUser), "sa");
  view.put(static_cast<controlHandle>(idPassword), " pw ");
  ASSERT_TRUE(handleCommand(idInstall));
  ASSERT_EQ(starts, 1);
  // The server name is trimmed, the password is kept as typed with its spaces, and the unfilled
  // database gets its default name.
  EXPECT_EQ(lastForm.Server, "sql01");
  EXPECT_EQ(lastForm.Password, " pw ");
  EXPECT_EQ(lastForm.Database, "eazybusiness");
}

TEST_F(ControllerTest, TwoInstallClicksStartOneWorker) {
  pair();
  fillLogin();
  // The first click claims the run and the starter returns true without releasing it, so the
  // second click finds the claim taken.
  handleCommand(idInstall);
  handleCommand(idInstall);
  EXPECT_EQ(starts, 1);
}

TEST_F(ControllerTest, WorkerThatCannotStartGivesTheClaimBack) {
  pair();
  fillLogin();
  starterResult = false;
  // A starter returning false must free the claim and put the button back to enabled with its
  // install caption, so the next click can start a run.
  handleCommand(idInstall);
  EXPECT_FALSE(installRunning.load());
  EXPECT_TRUE(view.enabledOf(fakeInstallButton));
  EXPECT_EQ(view.textOf(fakeInstallButton), testing::captionInstall);
  starterResult = true;
  handleCommand(idInstall);
  EXPECT_EQ(starts, 2);
}

// The successful run finishes while the command reads the form, after its
// checks and before its claim: the claim must not become a second run.
TEST_F(ControllerTest, RunThatSucceedsDuringTheFormReadIsNotFollowedByASecondRun) {
  pair();
  fillLogin();
  // The hook runs inside the form read and performs the worker's success steps. The command must
  // therefore check installDone again once it holds the claim, drop the claim without starting,
  // open the completion page once and leave the button as success set it.
  view.beforeNextGetText([] {
    // The success step of the installation worker.
    installDone.store(true);
    installRunning.store(false);
    setEnabled(installButton, true);
    setText(installButton, testing::captionOpenApp);
  });
  EXPECT_TRUE(handleCommand(idInstall));
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(installRunning.load());
  EXPECT_TRUE(installDone.load());
  EXPECT_EQ(view.browserOpens(), std::vector<std::string>{base + "/?setup=complete"});
  EXPECT_TRUE(view.enabledOf(fakeInstallButton));
  EXPECT_EQ(view.textOf(fakeInstallButton), testing::captionOpenApp);
  // And the next click is an ordinary one after success.
  view.clear();
  handleCommand(idInstall);
  EXPECT_EQ(view.visibleCalls(), (std::vector<viewCall>{{"openBrowser", 0, base + "/?setup=complete"}}));
  EXPECT_EQ(starts, 0);
}

TEST_F(ControllerTest, RunFlagsAndButton) {
  // claimRun succeeds only while no run is claimed; the second call fails because the first still
  // holds the claim.
  EXPECT_TRUE(claimRun());
  EXPECT_FALSE(claimRun());
  setRunning(true);
  const std::vector<viewCall> busy = {{"setEnabled", fakeInstallButton, "0"},
                                      {"setText", fakeInstallButton, testing::captionRunning}};
  EXPECT_EQ(view.visibleCalls(), busy) << describe(view.calls());

  view.clear();
  // releaseRun without success frees the claim and restores the enabled button with its install
  // caption.
  releaseRun();
  const std::vector<viewCall> released = {{"setEnabled", fakeInstallButton, "1"},
                                          {"setText", fakeInstallButton, testing::captionInstall}};
  EXPECT_EQ(view.visibleCalls(), released) << describe(view.calls());
  EXPECT_FALSE(installRunning.load());
  EXPECT_TRUE(claimRun()) << "a failed run must leave the claim free";

  view.clear();
  installDone = true;
  installRunning = false;
  // With installDone set, releaseRun makes no view call, so the success caption stays.
  releaseRun();
  EXPECT_TRUE(view.calls().empty()) << "releaseRun after success must not touch the button";
}

TEST_F(ControllerTest, CompanyNameStartsWithTheWaitingText) {
  EXPECT_EQ(pairingState.companyName, "Korvanta-Konto wird verbunden …");
}

}  // namespace
}  // namespace korvanta
