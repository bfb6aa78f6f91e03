#pragma once
// Windows only: whether the system has been asked to remove path at the next
// restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT).
#include <string>

namespace korvanta::testing {

bool pendingRemovalAtRestart(const std::string& path);

}  // namespace korvanta::testing
