#pragma once
// The setup configuration file: the ten texts the package's setup script
// needs, as one compact JSON object in the temporary directory. It holds the
// SQL password and the connector key, so its content is never shown or
// logged, and only the elevated setup and its script may read it: on Linux
// its owner, on Windows Administrators and SYSTEM (the user's unelevated
// programs hold Administrators only for denying).
#include <string>

#include "core/error.h"
#include "core/form.h"
#include "system/owner_only_file.h"
#include "system/temp_files.h"

namespace korvanta {

// The exact bytes of the file.
std::string encodeSetupConfig(const setupForm& form, const std::string& connectorKey, const std::string& syncURL,
                              const std::string& orgID, const std::string& baseURL);

struct setupConfigResult {
  std::string configPath;  // set on success
  error failure;
};

// Installation worker. Names the file "Korvanta-Setup-<ns>.json" in the
// temporary directory from a fresh clock reading, writes it with
// writeOwnerOnlyFile and returns its path; on failure returns the system's
// error text and leaves no file of its own behind.
setupConfigResult writeSetupConfig(const setupForm& form, const std::string& connectorKey,
                                   const std::string& syncURL, const std::string& orgID,
                                   const std::string& baseURL, const tempPlace& temp);

}  // namespace korvanta
