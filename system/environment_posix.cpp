/*
 * Reads variables through getenv; this platform has no system folder, so that result is empty.
 */
#include <cstdlib>

#include "system/environment.h"

namespace korvanta {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string systemDirectory() { return {}; }

}  // namespace korvanta
