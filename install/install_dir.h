#pragma once
// Where the connector is unpacked, and the lexical path joining it uses.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "install/folder_security.h"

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

// The base is "ProgramData" when that variable, trimmed of white space, is
// non-empty (its value is then used untrimmed), otherwise the temporary
// directory; "Korvanta" and "Connector" are joined to it in turn. The
// installation folder is folders.connector.
error installDirectory(const std::function<std::optional<std::string>(const std::string&)>& environment,
                       const std::function<error(std::string&)>& temporaryDirectory, installFolders& folders);

// The folder step of the run with the system's own security
// (secureInstallFolders): afterwards the installation folder exists and
// belongs to the administrators, with nothing planted in it.
error createInstallFolder(const installFolders& folders);

}  // namespace korvanta
