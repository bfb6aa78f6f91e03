#pragma once
// Where the connector is unpacked.
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "system/folder_security.h"
#include "system/native_path.h"

namespace korvanta {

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
