#pragma once
// Environment variables as UTF-8 (GetEnvironmentVariableW on Windows), and
// the system folder.
#include <optional>
#include <string>

namespace korvanta {

// Nothing when the variable is not set; an empty text when it is set empty.
std::optional<std::string> environmentVariable(const std::string& name);

// The system folder (GetSystemDirectoryW, e.g. C:\Windows\System32), where
// only the system and administrators may write; empty on Linux, which has none.
std::string systemDirectory();

}  // namespace korvanta
