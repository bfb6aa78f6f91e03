/*
 * Reads and changes variables with getenv, setenv and unsetenv; an unset variable reads as
 * nullopt, unlike one set to an empty string.
 */
#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace korvanta::testing {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // Overwrite flag 1 replaces any existing value.
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace korvanta::testing
