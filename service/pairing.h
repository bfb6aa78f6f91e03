#pragma once
// The pairing worker: links this PC to the user's Korvanta account through an
// approval in the browser. Runs on a thread of its own, started once.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvanta {

struct pairingSettings {
  std::string baseURL;
  // Monotonic clock and sleep, injected so the 1.2 s pause and the 600 s
  // deadline can be tested without waiting.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The system's host name, or nothing when it cannot be read.
  std::function<std::optional<std::string>()> hostName;
  std::chrono::milliseconds pause{1200};
  std::chrono::seconds deadline{600};
};

// The real clock, sleep and host name.
pairingSettings realPairingSettings(std::string baseURL);

// Returns when the pairing has reached one of its ends: approved, refused,
// expired or start failed. Every outcome is shown through the view.
void startPairing(const pairingSettings& settings);

// The host name as the system reports it (physical DNS host name on Windows).
std::optional<std::string> systemHostName();

}  // namespace korvanta
