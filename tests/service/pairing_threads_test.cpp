// The real pairing worker on a thread of its own against the loopback test
// server, beside a window thread that keeps using the commands, as in the
// program. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "service/endpoints.h"
#include "service/pairing.h"
#include "tests/support/fake_view.h"
#include "tests/support/test_server.h"

namespace korvanta {
namespace {

using namespace std::chrono_literals;
using testing::scriptedReply;
using testing::testServer;

// Whoever acts on a button that has just been enabled must find the data it
// needs: the view looks under the read lock at the moment of enabling.
class checkingView : public testing::fakeView {
 public:
  void setEnabled(controlHandle control, bool enabled) override {
    if (enabled && (control == browserButton || control == installButton)) {
      bool ready;
      {
        std::shared_lock lock(pairingMu);
        ready = control == browserButton
                    ? pairingState.verificationURL == "https://v.example/connect/7"
                    : pairingState.paired && pairingState.connectorKey == "ck-1" &&
                          pairingState.syncURL == "https://sync.example/s" && pairingState.orgID == "42" &&
                          pairingState.companyName == "Firma";
      }
      (control == browserButton ? browserEnabledReady : installEnabledReady) = ready ? 1 : 0;
    }
    fakeView::setEnabled(control, enabled);
  }
  // -1 until the button is enabled; then 1 when its data was stored before.
  std::atomic<int> browserEnabledReady{-1};
  std::atomic<int> installEnabledReady{-1};
};

TEST(PairingThreads, ButtonsAreEnabledOnlyOnceTheirDataIsStored) {
  checkingView view;
  testing::resetProcessState(view);
  view.put(static_cast<controlHandle>(idUser), "sa");
  view.put(static_cast<controlHandle>(idPassword), "pw");
  std::atomic<int> starts{0};
  std::string keySeenByRun;
  configureController("https://svc.example", [&](setupForm) {
    // What the installation worker copies at its start.
    std::shared_lock lock(pairingMu);
    keySeenByRun = pairingState.connectorKey;
    ++starts;
    return true;
  });

  testServer server;
  ASSERT_TRUE(server.start());
  server.script(pairStartPath, scriptedReply::json(200,
      R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v.example/connect/7"})"));
  server.script(pairClaimPath,
                {scriptedReply::json(202, R"({"ok":true})"), scriptedReply::json(202, R"({"ok":true})"),
                 scriptedReply::json(200, R"({"ok":true,"status":"approved","connectorKey":"ck-1",)"
                                          R"("syncUrl":"https://sync.example/s","companyName":"Firma","orgId":42})")});
  pairingSettings settings = realPairingSettings(server.baseURL());
  settings.pause = 20ms;
  settings.deadline = 120s;

  std::atomic<bool> ended{false};
  std::thread worker([&] {
    startPairing(settings);
    ended = true;
  });
  // The window thread: clicks arrive whenever they like.
  long clicks = 0;
  const auto until = std::chrono::steady_clock::now() + 100s;
  while (!ended.load() && std::chrono::steady_clock::now() < until) {
    handleCommand(idOpenBrowser);
    handleCommand(idInstall);
    ++clicks;
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  handleCommand(idInstall);

  EXPECT_GT(clicks, 0);
  EXPECT_EQ(view.browserEnabledReady.load(), 1) << "browserButton enabled before verificationURL was stored";
  EXPECT_EQ(view.installEnabledReady.load(), 1) << "installButton enabled before the approval was stored";
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(keySeenByRun, "ck-1");
  EXPECT_EQ(view.callsUnderLock(), 0);
  for (const auto& url : view.browserOpens())
    EXPECT_EQ(url, "https://v.example/connect/7") << "the browser command opened a partly stored address";
  installView(nullptr);
}

}  // namespace
}  // namespace korvanta
