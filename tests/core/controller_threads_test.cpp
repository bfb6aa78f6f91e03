// Races with real threads; these also run under ThreadSanitizer.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fake_view.h"

namespace korvanta {
namespace {

using namespace std::chrono_literals;

// Each test starts from process state reset around this fixture's fake view, and TearDown clears
// the installed view before that fakeView is destroyed.
class ControllerThreads : public ::testing::Test {
 protected:
  void SetUp() override { testing::resetProcessState(view); }
  void TearDown() override { installView(nullptr); }
  testing::fakeView view;
};

TEST_F(ControllerThreads, ClaimRunSucceedsExactlyOnceUnderRace) {
  // Each of the 50 rounds sets installRunning back to false so that the previous round's winner no
  // longer holds the claim. Then 8 threads call claimRun at once, and exactly one of them must get
  // true.
  for (int round = 0; round < 50; ++round) {
    installRunning = false;
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (claimRun()) ++winners;
      });
    go = true;
    for (auto& t : threads) t.join();
    // ASSERT ends the test at the first round that does not have exactly one winner and names that
    // round.
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

TEST_F(ControllerThreads, TwoClicksInARowStartOneRealWorker) {
  {
    // The account is marked paired under pairingMu, and the user and password edits are filled, so
    // that a click passes both checks and reaches the starter.
    std::lock_guard lock(pairingMu);
    pairingState.paired = true;
  }
  view.put(static_cast<controlHandle>(idUser), "sa");
  view.put(static_cast<controlHandle>(idPassword), "pw");
  std::atomic<int> workers{0};
  std::atomic<bool> finish{false};
  std::atomic<bool> ended{false};
  configureController("https://svc.example", [&](setupForm) {
    // The worker counts itself, then blocks until finish is set. It gives the claim back with
    // releaseRun itself, and only after that does it set ended.
    return startDetached([&] {
      ++workers;
      while (!finish.load()) std::this_thread::sleep_for(1ms);
      releaseRun();
      ended = true;
    });
  });
  handleCommand(idInstall);
  // The second click comes while the first worker is still blocked holding the claim, so it must
  // start no worker.
  handleCommand(idInstall);
  finish = true;
  // The 10 s deadline makes a worker that never ends fail the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ended.load());
  EXPECT_EQ(workers.load(), 1);
  EXPECT_FALSE(installRunning.load());
  // The released claim lets the next click start a new run.
  finish = false;
  // The flags are reset for a third click. Its wait reuses the first deadline plus 10 s, so it
  // allows up to 20 s from the first start.
  ended = false;
  handleCommand(idInstall);
  finish = true;
  while (!ended.load() && std::chrono::steady_clock::now() < deadline + 10s) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(workers.load(), 2);
}

// Each read under the shared lock must see either the reset record or the fully written one. Any
// mixture counts as torn, which would mean some field was written outside a single exclusive hold.
TEST_F(ControllerThreads, ReaderSeesNoneOrAllApprovalFields) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::shared_lock lock(pairingMu);
      const bool none = !pairingState.paired && pairingState.connectorKey.empty() &&
                        pairingState.syncURL.empty() && pairingState.orgID.empty() &&
                        pairingState.companyName == testing::companyNameAtStart;
      const bool all = pairingState.paired && pairingState.connectorKey == "ck" &&
                       pairingState.syncURL == "https://sync" && pairingState.orgID == "42" &&
                       pairingState.companyName == "Firma";
      if (!none && !all) ++torn;
      ++reads;
    }
  });
  // The writes only prove something while the reader runs beside them.
  const auto started = std::chrono::steady_clock::now();
  while (reads.load() == 0 && std::chrono::steady_clock::now() - started < 10s) std::this_thread::yield();
  // The writer alternates a full reset with a full five-field write, each inside one exclusive
  // hold, 200 times.
  for (int round = 0; round < 200; ++round) {
    {
      std::lock_guard lock(pairingMu);
      pairingState = pairingRecord{};
    }
    // Yielding between the holds gives the reader chances to take the lock between a reset and a
    // write.
    std::this_thread::yield();
    {
      std::lock_guard lock(pairingMu);
      pairingState.paired = true;
      pairingState.connectorKey = "ck";
      pairingState.syncURL = "https://sync";
      pairingState.orgID = "42";
      pairingState.companyName = "Firma";
    }
    std::this_thread::yield();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // A nonzero read count shows the reader actually ran while the writes happened.
  EXPECT_GT(reads.load(), 0);
}

// Locking pairingMu raises pairingLock::heldByThisThread only on the thread that holds it, and
// unlocking brings it back to 0.
TEST_F(ControllerThreads, LockHoldsAreCountedPerThread) {
  EXPECT_EQ(pairingLock::heldByThisThread(), 0);
  std::atomic<int> seenByOther{-1};
  {
    std::shared_lock lock(pairingMu);
    EXPECT_EQ(pairingLock::heldByThisThread(), 1);
    // The other thread is joined inside the scope, so it samples the count while this thread still
    // holds the shared lock.
    std::thread([&] { seenByOther = pairingLock::heldByThisThread(); }).join();
  }
  EXPECT_EQ(seenByOther.load(), 0);
  EXPECT_EQ(pairingLock::heldByThisThread(), 0);
  // The fake view reports a view operation made under the lock.
  EXPECT_NONFATAL_FAILURE(
      {
        std::lock_guard lock(pairingMu);
        setText(statusLabel, "x");
      },
      "while pairingMu is held");
}

}  // namespace
}  // namespace korvanta
