#pragma once
// ShellExecuteW may hand the request to shell extensions that are COM objects
// and need a single-threaded apartment: every thread initialises COM before
// its first ShellExecuteW.

namespace korvanta {

// Any thread; idempotent. The apartment lives until the thread ends (a
// detached worker's ends with the process).
void ensureComOnThisThread();

}  // namespace korvanta
