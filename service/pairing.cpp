/*
 * Links this PC by asking the service to start a pairing, opening the approval page in the
 * browser, and then posting claims at a fixed pause until the service approves, refuses or the
 * deadline passes. The clock, the sleep and the host name all come from pairingSettings. Results
 * go to pairingState under pairingMu and to the view's labels and buttons.
 */
#include "service/pairing.h"

#include <mutex>
#include <thread>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "core/text.h"
#include "core/texts.h"
#include "core/view.h"
#include "service/endpoints.h"
#include "service/post_json.h"

namespace korvanta {

namespace {

constexpr const char* fallbackDeviceName = "Windows-PC";

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string deviceNameFrom(const std::optional<std::string>& host) {
  // Only the emptiness test ignores white space; a real name goes out as is.
  if (!host || isBlank(*host)) return fallbackDeviceName;
  return *host;
}

// Fills the shared state under the lock, storing the organisation id as decimal text, and updates
// the view only after the lock is released.
void approve(const pairClaimResponse& claim) {
  {
    std::lock_guard lock(pairingMu);
    pairingState.paired = true;
    pairingState.connectorKey = claim.ConnectorKey;
    pairingState.syncURL = claim.SyncURL;
    pairingState.orgID = std::to_string(claim.OrgID);
    pairingState.companyName = claim.CompanyName;
  }
  setText(accountLabel, connectedToPrefix + claim.CompanyName);
  setText(statusLabel, approvedText);
  setEnabled(installButton, true);
}

}  // namespace

void startPairing(const pairingSettings& settings) {
  const std::string deviceName = deviceNameFrom(settings.hostName ? settings.hostName() : std::nullopt);

  pairStartResponse start;
  const postResult started =
      postJSON(settings.baseURL + pairStartPath, {{"deviceName", deviceName}}, &start);
  // A start counts only with a 2xx status, ok set and all three texts present.
  const bool good = !started.err && isSuccess(started.status) && start.Ok && !start.PairToken.empty() &&
                    !start.DeviceSecret.empty() && !start.VerificationURL.empty();
  if (!good) {
    // A transport or decode error comes first, then the service's own message, then the generic
    // text.
    std::string cause = started.err ? *started.err : !start.Error.empty() ? start.Error : startFailedText;
    setText(statusLabel, cause + startFailedSuffix);
    return;
  }
  // The token and secret stay in this worker's locals; they are never stored,
  // shown or written anywhere.
  const std::string pairToken = start.PairToken;
  const std::string deviceSecret = start.DeviceSecret;

  {
    std::lock_guard lock(pairingMu);
    pairingState.verificationURL = start.VerificationURL;
  }
  setEnabled(browserButton, true);
  setText(browserButton, reopenCaption);
  setText(statusLabel, waitingText);
  openBrowser(start.VerificationURL);
  // At the defaults the check passes at 0, 1.2, … 598.8 s, so at most 500 claims are sent.
  const auto deadline = settings.now() + settings.deadline;

  const std::string claimURL = settings.baseURL + pairClaimPath;
  for (;;) {
    // Tested only before the pause: a claim sent just before the deadline
    // still counts when its approval arrives after it.
    if (!(settings.now() < deadline)) {
      setText(statusLabel, expiredText);
      return;
    }
    settings.sleep(settings.pause);

    // A fresh record each round, so nothing from an earlier reply carries over.
    pairClaimResponse claim;
    const postResult r =
        postJSON(claimURL, {{"pairToken", pairToken}, {"deviceSecret", deviceSecret}}, &claim);
    // Transport failures and undecodable replies are retried until the deadline, and so are any
    // statuses that are not handled below.
    if (r.err) continue;
    if (r.status == 202 && claim.Ok) continue;
    if (isSuccess(r.status) && claim.Ok && claim.Status == "approved" && !claim.ConnectorKey.empty()) {
      approve(claim);
      return;
    }
    if (r.status == 403 || r.status == 404 || r.status == 410) {
      setText(statusLabel, (claim.Error.empty() ? std::string(refusedText) : claim.Error) + refusedSuffix);
      return;
    }
  }
}

pairingSettings realPairingSettings(std::string baseURL) {
  pairingSettings s;
  s.baseURL = std::move(baseURL);
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.hostName = systemHostName;
  return s;
}

}  // namespace korvanta
