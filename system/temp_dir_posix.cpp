/*
 * Gives TMPDIR as the temporary folder only when it is absolute, else /tmp, and never fails;
 * removal at exit happens only when now is true.
 */
#include <unistd.h>

#include <cstdlib>

#include "system/temp_files.h"

namespace korvanta {

error systemTempDirectory(std::string& dir) {
  const char* fromEnvironment = std::getenv("TMPDIR");
  dir = fromEnvironment != nullptr && fromEnvironment[0] == '/' ? fromEnvironment : "/tmp";
  return std::nullopt;
}

void removeTempFile(const std::string& path) { ::unlink(path.c_str()); }

void removeTempFileAtExit(const std::string& path, bool now) {
  if (now) removeTempFile(path);
}

}  // namespace korvanta
