#pragma once
// Environment variables as UTF-8 (GetEnvironmentVariableW on Windows).
#include <optional>
#include <string>

namespace korvanta {

// Nothing when the variable is not set; an empty text when it is set empty.
std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace korvanta
