#pragma once
// Starts one child program hidden, with no input, and collects everything it
// writes to standard output and standard error in one buffer. Used by the
// installation run for the package's setup script.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvanta {

struct processRequest {
  // File name of the program: the first word of its command line, and what
  // is looked for through the folders of searchPath unless programFile is set.
  std::string program;
  // The program file to start, a full path; no search then takes place.
  std::string programFile;
  std::vector<std::string> arguments;
  std::string workingDirectory;
  // The value of PATH to search (';'-separated on Windows, ':' elsewhere).
  std::string searchPath;
  // Called on the caller's thread once the program has started, before its
  // output is read.
  std::function<void()> onStarted;
};

struct processOutcome {
  // Set when the program could not be started; then nothing else is.
  error startError;
  // The exit code read as an unsigned 32-bit number.
  std::uint32_t exitCode = 0;
  // Standard output and standard error, interleaved in the order written.
  std::string output;
};

// Blocks until the program has exited and every holder of the output pipe has
// closed it. The environment is the caller's own.
processOutcome runProcess(const processRequest& request);

// True when path names a regular file (a link to one included).
bool programFileExists(const std::string& path);

// The file to start: the first regular (on Linux, executable) file named
// program in an absolute folder of searchPath. Fails when none is found, and
// when currentDirectory holds a file of that name that is not the same file,
// so that a copy planted in the current folder is never run.
error findProgram(const std::string& program, const std::string& searchPath,
                  const std::string& currentDirectory, std::string& found);

// The command line of the Microsoft C run-time's argument parser: every
// argument that is empty or holds a blank or tab goes in double quotes, a
// double quote gets a backslash, and backslashes before a double quote (or
// before the closing quote) are doubled. Arguments are joined by one blank.
std::string quoteWindowsArgument(const std::string& argument);
std::string windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace korvanta
