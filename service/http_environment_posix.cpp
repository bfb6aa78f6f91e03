/*
 * Returns the environment variable's value, or nothing when it is not set.
 */
#include <cstdlib>

#include "service/http_proxy.h"

namespace korvanta {

std::optional<std::string> httpEnvironmentVariable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace korvanta
