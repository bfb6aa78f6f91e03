#pragma once
// The setup configuration file: the ten texts the package's setup script
// needs, as one compact JSON object in the temporary directory, readable and
// writable by the current user only. It holds the SQL password and the
// connector key, so its content is never shown or logged.
#include <string>

#include "core/error.h"
#include "core/form.h"
#include "install/temp_files.h"

namespace korvanta {

// The exact bytes of the file.
std::string encodeSetupConfig(const setupForm& form, const std::string& connectorKey, const std::string& syncURL,
                              const std::string& orgID, const std::string& baseURL);

struct setupConfigResult {
  std::string configPath;  // set on success
  error failure;
};

// Installation worker. Names the file "Korvanta-Setup-<ns>.json" in the
// temporary directory from a fresh clock reading, writes it owner-only and
// returns its path; on failure returns the system's error text and leaves no
// file behind.
setupConfigResult writeSetupConfig(const setupForm& form, const std::string& connectorKey,
                                   const std::string& syncURL, const std::string& orgID,
                                   const std::string& baseURL, const tempPlace& temp);

// Creates or truncates path with access for the current user only (mode 0600;
// on Windows a protected DACL that grants the user's SID alone, applied also
// to a file that existed), writes bytes and closes it. A file this call
// opened is removed again when any step fails.
error writeOwnerOnlyFile(const std::string& path, const std::string& bytes);

#ifdef _WIN32
// The security descriptor writeOwnerOnlyFile gives the file, in SDDL.
error ownerOnlySecurityText(std::string& sddl);
// The owner-independent part of a file's stored access rules (its DACL), in SDDL.
error fileAccessRulesText(const std::string& path, std::string& sddl);
#endif

}  // namespace korvanta
