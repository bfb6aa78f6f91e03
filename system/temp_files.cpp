/*
 * Builds temporary file names from an injected directory and clock, and supplies the real system
 * pair.
 */
#include "system/temp_files.h"

#include <chrono>

#include "system/native_path.h"

namespace korvanta {

error tempPlace::newPath(const char* prefix, const char* suffix, std::string& path) const {
  std::string dir;
  if (error e = directory(dir)) return e;
  // With prefix "p-", clock 42 and suffix ".json" the name is "p-42.json", joined below the
  // directory.
  const std::string name = prefix + std::to_string(wallClockNanos()) + suffix;
  path = joinCleanPath({dir, name});
  return std::nullopt;
}

std::int64_t systemWallClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

tempPlace realTempPlace() { return tempPlace{systemTempDirectory, systemWallClockNanos}; }

}  // namespace korvanta
