#pragma once
// The pairing outcome, written only by the pairing worker and read by the
// window thread and the installation worker, always under pairingMu.
#include <shared_mutex>
#include <string>

#include "core/texts.h"

namespace korvanta {

struct pairingRecord {
  bool paired = false;
  std::string verificationURL;
  std::string connectorKey;
  std::string syncURL;
  std::string orgID;
  std::string companyName = initialCompanyName;
};

// A reader-writer lock that also knows how many holds the calling thread has
// on it, so that tests can prove no view operation runs while it is held.
// (try_lock on a lock the same thread already holds would be undefined.)
class pairingLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // Holds of either side by the calling thread.
  static int heldByThisThread();

 private:
  std::shared_mutex mu_;
};

extern pairingRecord pairingState;
extern pairingLock pairingMu;

}  // namespace korvanta
