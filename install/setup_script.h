#pragma once
// How the package's setup script is called, and what the user reads when it
// fails.
#include <string>
#include <vector>

#include "system/process.h"

namespace korvanta {

// The status line after a setup script that failed or did not start: its
// output trimmed, or else the start error or "exit status N" (hex from 65536
// up); the last 520 bytes; each "\r\n" as " · "; behind the German prefix.
std::string scriptFailureText(const processOutcome& outcome);

// The nine arguments given to powershell.exe after its own name.
std::vector<std::string> setupScriptArguments(const std::string& scriptPath, const std::string& configPath);

}  // namespace korvanta
