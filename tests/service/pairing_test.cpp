// The pairing worker against the loopback HTTPS test server with the real
// postJSON; a fake monotonic clock and sleep make the 600 s deadline cheap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "service/endpoints.h"
#include "service/pairing.h"
#include "service/post_json.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fake_view.h"
#include "tests/support/test_server.h"

namespace korvanta {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::fakeAccount;
using testing::fakeBrowserButton;
using testing::fakeInstallButton;
using testing::fakeStatus;
using testing::fakeView;
using testing::scriptedReply;
using testing::testServer;
using testing::viewCall;

// Status texts compared byte for byte with what the worker shows, so a change to a shown wording
// needs the same change here.
const std::string waiting =
    "1/2  Browser wurde geöffnet. Bestätige dort diesen Windows-PC für dein Korvanta-Konto.";
const std::string approvedStatus = "2/2  Konto verbunden. Prüfe jetzt die SQL-Daten und starte die Installation.";
// startSuffix ends a failed start and refusedSuffix ends a refused claim; the cases below tell the
// two apart.
const std::string startSuffix = " Bitte Installer erneut öffnen.";
const std::string refusedSuffix = " Starte den Installer erneut.";
// The final status when the 600 s deadline passes without approval.
const std::string expired = "Geräteverbindung ist abgelaufen. Starte den Installer erneut.";
// The browser button's label once a start has succeeded.
const std::string reopen = "Browser erneut öffnen";

// A monotonic clock that only moves when the worker sleeps.
struct fakeClock {
  // Only differences between readings matter, so the start point is arbitrary; the time moves
  // forward only inside the fake sleep.
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  // With 100 s here, each sleep adds 101.2 s: 1.2 s of pause plus 100 s.
  std::chrono::milliseconds extraPerSleep{0};  // time a slow claim would take
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::size_t> callsBeforeSleep;  // view calls made before each sleep
};

// Each test gets its own fakeView, loopback HTTPS server and fake clock. SetUp resets process-wide
// state against the view and starts the server. TearDown uninstalls the view so nothing writes
// into a destroyed fixture.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetProcessState(view);
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { installView(nullptr); }

  // The worker's clock reads clock.t. Its sleep logs the pause and the view call count, then
  // advances clock.t without real waiting. host defaults to a fixed name; std::nullopt stands for
  // a host name that could not be read.
  pairingSettings settings(std::optional<std::string> host = std::string("buero-pc")) {
    pairingSettings s;
    s.baseURL = server.baseURL();
    // The lambdas capture this, so settings must not outlive the fixture, and a later clock =
    // fakeClock{} is still the clock they read.
    s.now = [this] { return clock.t; };
    s.sleep = [this](std::chrono::milliseconds d) {
      clock.sleeps.push_back(d);
      clock.callsBeforeSleep.push_back(view.calls().size());
      clock.t += d + clock.extraPerSleep;
    };
    s.hostName = [host] { return host; };
    return s;
  }

  void scriptStart(scriptedReply r) { server.script(pairStartPath, r); }
  // status defaults to 200; AnyTwoHundredStartGoesOn passes 201.
  void scriptGoodStart(int status = 200) {
    scriptStart(scriptedReply::json(
        status, R"({"ok":true,"pairToken":"p-tok","deviceSecret":"d-sec","verificationUrl":"https://v.example/connect/7"})"));
  }

  // The four view calls a good start must make, in order: enable and relabel the browser button,
  // show the waiting status, then open the verification URL from the start reply.
  std::vector<viewCall> waitingCalls() const {
    return {{"setEnabled", fakeBrowserButton, "1"},
            {"setText", fakeBrowserButton, reopen},
            {"setText", fakeStatus, waiting},
            {"openBrowser", 0, "https://v.example/connect/7"}};
  }

  fakeView view;
  testServer server;
  fakeClock clock;
};

const std::string approval =
    R"({"ok":true,"status":"approved","connectorKey":"ck-1","syncUrl":"https://sync.example/s","companyName":"M\u00fcller & S\u00f6hne","orgId":9007199254740993})";

// Two claims without approval, pending and then with no status, come before the approval, so three
// claims go out with the same body.
TEST_F(PairingTest, ApprovalAfterPendingClaimsFillsStateAndWindow) {
  scriptGoodStart();
  server.script(pairClaimPath, {scriptedReply::json(202, R"({"ok":true,"status":"pending"})"),
                                scriptedReply::json(202, R"({"ok":true})"), scriptedReply::json(200, approval)});
  startPairing(settings());

  auto want = waitingCalls();
  want.push_back({"setText", fakeAccount, "Verbunden mit: Müller & Söhne"});
  want.push_back({"setText", fakeStatus, approvedStatus});
  want.push_back({"setEnabled", fakeInstallButton, "1"});
  EXPECT_EQ(view.calls(), want) << describe(view.calls());

  EXPECT_TRUE(pairingState.paired);
  EXPECT_EQ(pairingState.verificationURL, "https://v.example/connect/7");
  EXPECT_EQ(pairingState.connectorKey, "ck-1");
  EXPECT_EQ(pairingState.syncURL, "https://sync.example/s");
  EXPECT_EQ(pairingState.orgID, "9007199254740993");
  EXPECT_EQ(pairingState.companyName, "Müller & Söhne");

  const auto starts = server.requests(pairStartPath);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].method, "POST");
  EXPECT_EQ(starts[0].body, R"({"deviceName":"buero-pc"})");
  EXPECT_EQ(starts[0].header("Content-Type").value_or(""), "application/json");
  const auto claims = server.requests(pairClaimPath);
  ASSERT_EQ(claims.size(), 3u);
  // Keys appear sorted as encodeJSONObject writes them, built from the start reply's token and
  // secret.
  for (const auto& c : claims) EXPECT_EQ(c.body, R"({"deviceSecret":"d-sec","pairToken":"p-tok"})");

  // A 1.2 s pause before every claim, the first one included, and only after
  // the browser was asked to open.
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(3, 1200ms));
  ASSERT_FALSE(clock.callsBeforeSleep.empty());
  // 4 means all four waiting calls, openBrowser last, came before the first pause.
  EXPECT_EQ(clock.callsBeforeSleep[0], 4u);
  EXPECT_EQ(view.callsUnderLock(), 0);
}

struct startCase {
  const char* name;
  scriptedReply reply;
  std::string status;  // expected status line
};

// A failed start shows exactly one status line, with no claim, no pause and no state change. The
// reply's error wins when present. A non-empty body that is not JSON gives "ungültige
// Serverantwort". Anything else, an empty body included, gives the generic text. A non-2xx start
// fails even with every field present, as the 503 row shows, and ok false fails too.
TEST_F(PairingTest, StartFailuresEndWithTheCauseAndNoClaim) {
  const std::vector<startCase> cases = {
      {"500 with HTML", scriptedReply::text(500, "<html><body>Fehler</body></html>"),
       "ungültige Serverantwort" + startSuffix},
      {"200 ok without verification URL, with error",
       scriptedReply::json(200, R"({"ok":true,"pairToken":"p","deviceSecret":"s","error":"Kein Link"})"),
       "Kein Link" + startSuffix},
      {"200 ok with empty verification URL, no error",
       scriptedReply::json(200, R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":""})"),
       "Geräteverbindung konnte nicht gestartet werden." + startSuffix},
      {"ok false", scriptedReply::json(200, R"({"ok":false,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v"})"),
       "Geräteverbindung konnte nicht gestartet werden." + startSuffix},
      {"503 with JSON error and full fields",
       scriptedReply::json(503, R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v","error":"Wartung"})"),
       "Wartung" + startSuffix},
      {"403 empty body", scriptedReply::text(403, ""),
       "Geräteverbindung konnte nicht gestartet werden." + startSuffix},
  };
  for (const auto& c : cases) {
    testing::resetProcessState(view);
    // A server per row keeps scripted replies and recorded requests from mixing between rows.
    testServer fresh;
    ASSERT_TRUE(fresh.start());
    fresh.script(pairStartPath, c.reply);
    auto s = settings();
    s.baseURL = fresh.baseURL();
    startPairing(s);
    const std::vector<viewCall> want = {{"setText", fakeStatus, c.status}};
    EXPECT_EQ(view.calls(), want) << c.name << "\n" << describe(view.calls());
    EXPECT_TRUE(fresh.requests(pairClaimPath).empty()) << c.name;
    EXPECT_FALSE(pairingState.paired) << c.name;
    EXPECT_EQ(pairingState.verificationURL, "") << c.name;
    EXPECT_TRUE(clock.sleeps.empty()) << c.name;
  }
}

// The status must end with the start suffix but carry the transport message instead of the generic
// text, and the browser button must stay disabled.
TEST_F(PairingTest, StartWithoutConnectionShowsTheTransportError) {
  auto s = settings();
  s.baseURL = "https://127.0.0.1:1";  // nothing listens on port 1
  startPairing(s);
  const std::string status = view.textOf(fakeStatus);
  ASSERT_GT(status.size(), startSuffix.size());
  EXPECT_EQ(status.substr(status.size() - startSuffix.size()), startSuffix);
  EXPECT_NE(status, "Geräteverbindung konnte nicht gestartet werden." + startSuffix);
  EXPECT_FALSE(view.enabledOf(fakeBrowserButton));
}

TEST_F(PairingTest, AnyTwoHundredStartGoesOn) {
  scriptGoodStart(201);
  server.script(pairClaimPath, scriptedReply::json(200, approval));
  startPairing(settings());
  EXPECT_TRUE(pairingState.paired);
}

// claims are the successive replies to claim requests. claimCount is the number of claims
// expected, which also equals the number of pauses, since each claim follows one. extraPerSleep
// drives the fake clock toward the deadline.
struct claimCase {
  const char* name;
  std::vector<scriptedReply> claims;
  std::string status;  // the status line at the end
  std::size_t claimCount;
  bool paired;
  std::chrono::milliseconds extraPerSleep{0};
};

// Only a 200 with ok true, status exactly "approved" and a non-empty connectorKey pairs. A 410 or
// 404 with a JSON body, or a 403 with an empty body, ends polling with the reply's error or a
// fixed text. 401, 429 and 500 replies, and 403 or 404 replies without JSON, are ignored. Polling
// then goes on until approval or the deadline.
TEST_F(PairingTest, ClaimRepliesAreJudgedInOrder) {
  const auto j = scriptedReply::json;
  const std::vector<claimCase> cases = {
      {"202 that looks approved keeps polling, then 410 with error",
       {j(202, R"({"ok":true,"status":"approved","connectorKey":"k"})"), j(410, R"({"error":"Zu sp\u00e4t."})")},
       "Zu spät." + refusedSuffix, 2, false},
      {"Approved in other case and empty key keep polling, then 403 empty",
       {j(200, R"({"ok":true,"status":"Approved","connectorKey":"k"})"),
        j(200, R"({"ok":true,"status":"approved","connectorKey":""})"), scriptedReply::text(403, "")},
       "Geräteverbindung ist nicht mehr gültig." + refusedSuffix, 3, false},
      {"404 with JSON error refuses", {j(404, R"({"error":"Unbekannt"})")}, "Unbekannt" + refusedSuffix, 1, false},
      {"401, 429, 500 and a 403 without JSON keep polling silently until approval",
       {j(401, "{}"), j(429, "{}"), scriptedReply::text(500, "<html>"), scriptedReply::text(403, "nope"),
        j(200, approval)},
       approvedStatus, 5, true},
      {"202 with ok false and 200 not approved keep polling",
       {j(202, R"({"ok":false})"), j(200, R"({"ok":true,"status":"pending"})"), j(200, approval)},
       approvedStatus, 3, true},
      {"404 with a non-JSON body polls until the deadline",
       {scriptedReply::text(404, "<html>not found</html>")}, expired, 6, false, 100s},
      {"a claim sent after the deadline still approves", {j(200, approval)}, approvedStatus, 1, true, 600s},
      {"the deadline is tested before each pause",
       {j(202, R"({"ok":true})")}, expired, 2, false, 299s},
  };
  for (const auto& c : cases) {
    testing::resetProcessState(view);
    testServer fresh;
    ASSERT_TRUE(fresh.start());
    fresh.script(pairStartPath, scriptedReply::json(200,
        R"({"ok":true,"pairToken":"p-tok","deviceSecret":"d-sec","verificationUrl":"https://v.example/connect/7"})"));
    fresh.script(pairClaimPath, c.claims);
    // Resetting per row matters because the settings lambdas read the fixture's clock, and
    // leftover time would shorten the next row's deadline.
    clock = fakeClock{};
    // The deadline is checked before each pause. With 100 s, checks at 0, 101.2, and so on up to
    // 506 pass, giving six claims, and at 607.2 the status turns expired. With 299 s the second
    // pause ends at 600.4, giving two claims. With 600 s the only claim goes out at 601.2 and
    // still approves.
    clock.extraPerSleep = c.extraPerSleep;
    auto s = settings();
    s.baseURL = fresh.baseURL();
    startPairing(s);
    EXPECT_EQ(view.textOf(fakeStatus), c.status) << c.name;
    EXPECT_EQ(fresh.requests(pairClaimPath).size(), c.claimCount) << c.name;
    EXPECT_EQ(pairingState.paired, c.paired) << c.name;
    EXPECT_EQ(view.enabledOf(fakeInstallButton), c.paired) << c.name;
    // The browser button stays usable after every end past a good start.
    EXPECT_TRUE(view.enabledOf(fakeBrowserButton)) << c.name;
    EXPECT_EQ(view.textOf(fakeBrowserButton), reopen) << c.name;
    // After a refusal or expiry, the account line keeps its starting text and no connector key is
    // stored.
    if (!c.paired) {
      EXPECT_EQ(view.textOf(fakeAccount), testing::companyNameAtStart) << c.name;
      EXPECT_EQ(pairingState.connectorKey, "") << c.name;
    }
    EXPECT_EQ(clock.sleeps.size(), c.claimCount) << c.name;
  }
}

struct approvalCase {
  const char* name;
  std::string reply;
  std::string orgID;
  std::string account;
  std::string syncURL;
};

// Approval fields are stored unchecked. A missing orgId becomes "0", and negative and int64-min
// values keep their digits. An empty company name still gets the prefix, and a missing syncUrl
// leaves syncURL empty.
TEST_F(PairingTest, ApprovalFieldsAreTakenAsTheyCame) {
  const std::vector<approvalCase> cases = {
      {"orgId missing", R"({"ok":true,"status":"approved","connectorKey":"k","companyName":"A"})", "0",
       "Verbunden mit: A", ""},
      {"orgId negative", R"({"ok":true,"status":"approved","connectorKey":"k","orgId":-5,"companyName":"A"})", "-5",
       "Verbunden mit: A", ""},
      {"orgId int64 min",
       R"({"ok":true,"status":"approved","connectorKey":"k","orgId":-9223372036854775808,"companyName":"A"})",
       "-9223372036854775808", "Verbunden mit: A", ""},
      {"empty company name", R"({"ok":true,"status":"approved","connectorKey":"k","orgId":0,"companyName":"","syncUrl":"s"})",
       "0", "Verbunden mit: ", "s"},
  };
  for (const auto& c : cases) {
    testing::resetProcessState(view);
    testServer fresh;
    ASSERT_TRUE(fresh.start());
    fresh.script(pairStartPath, scriptedReply::json(200,
        R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v"})"));
    fresh.script(pairClaimPath, scriptedReply::json(200, c.reply));
    auto s = settings();
    s.baseURL = fresh.baseURL();
    startPairing(s);
    EXPECT_TRUE(pairingState.paired) << c.name;
    EXPECT_EQ(pairingState.orgID, c.orgID) << c.name;
    EXPECT_EQ(pairingState.syncURL, c.syncURL) << c.name;
    EXPECT_EQ(view.textOf(fakeAccount), c.account) << c.name;
  }
}

// The fallback name is used only for no name, an empty one, or one made of white space, where the
// third row mixes ASCII and non-ASCII blanks. Any other name is sent unchanged, surrounding spaces
// included, with HTML characters escaped as in any encoded text.
TEST_F(PairingTest, DeviceNameFallsBackOnlyForNoOrBlankHostName) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, R"({"deviceName":"Windows-PC"})"},
      {std::string(""), R"({"deviceName":"Windows-PC"})"},
      {std::string(" \t\xC2\xA0"), R"({"deviceName":"Windows-PC"})"},
      {std::string(" pc-1 "), R"({"deviceName":" pc-1 "})"},
      {std::string("Küche<1>"), "{\"deviceName\":\"Küche\\u003c1\\u003e\"}"},
  };
  for (const auto& [host, body] : cases) {
    testServer fresh;
    ASSERT_TRUE(fresh.start());
    // A 500 start ends the run after one request, so only the sent body matters here.
    fresh.script(pairStartPath, scriptedReply::text(500, ""));
    auto s = settings(host);
    s.baseURL = fresh.baseURL();
    startPairing(s);
    const auto sent = fresh.requests(pairStartPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, body);
  }
}

// Fails when the real clock and sleep are not wired: the first claim may not
// reach the server sooner than 1.2 s after the browser was asked to open.
class stampingView : public fakeView {
 public:
  // Stamps the time before passing the call on, so the test can measure from the browser opening
  // to the end of the run.
  void openBrowser(const std::string& url) override {
    opened = std::chrono::steady_clock::now();
    fakeView::openBrowser(url);
  }
  std::chrono::steady_clock::time_point opened;
};

// With real settings and a single empty 403 claim, the run makes one real pause and one claim. Its
// time after openBrowser must therefore be at least 1.2 s and well under 15 s.
TEST(PairingRealClock, FirstClaimComesAfterTheRealPause) {
  stampingView view;
  testing::resetProcessState(view);
  testServer server;
  ASSERT_TRUE(server.start());
  server.script(pairStartPath, scriptedReply::json(200,
      R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v"})"));
  server.script(pairClaimPath, scriptedReply::text(403, ""));
  startPairing(realPairingSettings(server.baseURL()));
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(server.requests(pairClaimPath).size(), 1u);
  EXPECT_GE(ended - view.opened, 1200ms);
  EXPECT_LT(ended - view.opened, 15s);
  installView(nullptr);
}

// The real 12 s limit of a claim: one whose TLS handshake drips (every byte
// in time for a per-read time-out) ends at the limit, and the next claim
// follows after the real pause.
TEST(PairingRealClock, ClaimWhoseHandshakeDripsEndsAtTwelveSeconds) {
  // Stops compiling if postJSONLimit changes, since the bounds below assume 12 s.
  static_assert(postJSONLimit == 12s);
  fakeView view;
  testing::resetProcessState(view);
  testServer server;
  ASSERT_TRUE(server.start());
  server.script(pairStartPath, scriptedReply::json(200,
      R"({"ok":true,"pairToken":"p","deviceSecret":"s","verificationUrl":"https://v"})"));
  // The first claim is redirected with 307 to the dripping endpoint, whose slow handshake keeps
  // postJSON busy until its limit. The second claim gets the approval.
  server.script(pairClaimPath, {scriptedReply::redirect(307, server.drippingBaseURL() + pairClaimPath),
                                scriptedReply::json(200, approval)});
  pairingSettings settings = realPairingSettings(server.baseURL());
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> pauses;
  // A real sleep, wrapped to record when each pause began and ended.
  settings.sleep = [&](std::chrono::milliseconds d) {
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(d);
    pauses.emplace_back(began, std::chrono::steady_clock::now());
  };
  startPairing(settings);
  EXPECT_EQ(view.textOf(fakeStatus), approvedStatus);
  ASSERT_EQ(pauses.size(), 2u);
  // The first claim ran from the end of the first pause to the second pause.
  const double claim = std::chrono::duration<double>(pauses[1].first - pauses[0].second).count();
  std::printf("[ timing   ] dripping claim: %.2f s (limit 12 s)\n", claim);
  // The bounds allow 0.1 s early and 1.5 s late around the 12 s limit.
  EXPECT_GE(claim, 11.9);
  EXPECT_LE(claim, 13.5);
  EXPECT_EQ(server.requests(pairClaimPath).size(), 2u);
  installView(nullptr);
}

// Reads the machine's real host name, which must exist and not be empty.
TEST(PairingRealClock, HostNameIsReadable) {
  const auto name = systemHostName();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace korvanta
