#pragma once
// Where the connector is unpacked, and the lexical path joining it uses.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvanta {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char pathSeparator();

// Joins the non-empty elements with separator and cleans the result
// lexically: doubled separators, "." steps and ".." steps (against the element
// before them, never above the root) go. With '\\' the Windows rules of
// cleanWindowsPath apply (forward slashes become backslashes, a drive or share
// prefix stays).
std::string joinCleanPath(std::initializer_list<std::string_view> elements, char separator);
std::string joinCleanPath(std::initializer_list<std::string_view> elements);

// "ProgramData" joined with "Korvanta" and "Connector" when that variable,
// trimmed of white space, is non-empty (its value is then used untrimmed);
// otherwise the temporary directory joined with them.
error installDirectory(const std::function<std::optional<std::string>(const std::string&)>& environment,
                       const std::function<error(std::string&)>& temporaryDirectory, std::string& dir);

// Creates dir with every missing parent (0755 where there are permission
// bits); an existing folder is fine, a file in the way is an error.
error createInstallFolder(const std::string& dir);

}  // namespace korvanta
