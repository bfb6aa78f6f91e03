#pragma once
// The user's temporary directory and the run's temporary file names
// "<prefix><nanoseconds since 1970><suffix>" in it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace korvanta {

inline constexpr const char* configFilePrefix = "Korvanta-Setup-";
inline constexpr const char* configFileSuffix = ".json";
inline constexpr const char* archiveFilePrefix = "Korvanta-Connector-";
inline constexpr const char* archiveFileSuffix = ".zip";

struct tempPlace {
  // The temporary directory the system reports for this user.
  std::function<error(std::string& dir)> directory;
  // Wall clock: nanoseconds since 1970-01-01 00:00:00 UTC.
  std::function<std::int64_t()> wallClockNanos;

  // Reads the directory and the clock once each and joins them into a clean
  // path "<dir>/<prefix><n><suffix>".
  error newPath(const char* prefix, const char* suffix, std::string& path) const;
};

// The system's temporary directory (GetTempPathW; TMPDIR or /tmp).
error systemTempDirectory(std::string& dir);
std::int64_t systemWallClockNanos();

tempPlace realTempPlace();

// Removes a file (never a folder); a failure or a missing file is ignored.
void removeTempFile(const std::string& path);

// For the process's exit path, which cannot wait: on Windows a file that is
// still open elsewhere (or, with now false, one the setup script may still
// read) is handed to the system for removal at the next restart. Linux has no
// such facility; there it is removeTempFile, or nothing when now is false.
void removeTempFileAtExit(const std::string& path, bool now);

}  // namespace korvanta
