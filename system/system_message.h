#pragma once
// The system's own text for an error code, as UTF-8 without a trailing line
// break: FormatMessageW on Windows, strerror elsewhere.
#include <string>

namespace korvanta {

std::string systemMessage(unsigned long code);

}  // namespace korvanta
