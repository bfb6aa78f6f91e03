#include <string.h>

#include "system/system_message.h"

namespace korvanta {

std::string systemMessage(unsigned long code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return text;
}

}  // namespace korvanta
