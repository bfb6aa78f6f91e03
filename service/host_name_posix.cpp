/*
 * Host name from gethostname; one zeroed byte is held back so the text always ends.
 */
#include <unistd.h>

#include <climits>

#include "service/pairing.h"

namespace korvanta {

std::optional<std::string> systemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace korvanta
