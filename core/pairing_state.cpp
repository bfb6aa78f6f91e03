/*
 * Defines the shared pairing record and its lock; every exclusive or shared acquire raises a
 * per-thread counter and every release lowers it.
 */
#include "core/pairing_state.h"

namespace korvanta {

pairingRecord pairingState;
pairingLock pairingMu;

namespace {
thread_local int holds = 0;
}

void pairingLock::lock() {
  mu_.lock();
  ++holds;
}

void pairingLock::unlock() {
  --holds;
  mu_.unlock();
}

void pairingLock::lock_shared() {
  mu_.lock_shared();
  ++holds;
}

void pairingLock::unlock_shared() {
  --holds;
  mu_.unlock_shared();
}

int pairingLock::heldByThisThread() { return holds; }

}  // namespace korvanta
