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
// temporary directory from a fresh clock reading, writes it with
// writeOwnerOnlyFile and returns its path; on failure returns the system's
// error text and leaves no file of its own behind.
setupConfigResult writeSetupConfig(const setupForm& form, const std::string& connectorKey,
                                   const std::string& syncURL, const std::string& orgID,
                                   const std::string& baseURL, const tempPlace& temp);

// On Windows the file is owned by Administrators, as what an elevated
// administrator creates is, and its protected list grants Administrators and
// SYSTEM full access, nobody else anything.
inline constexpr const char* ownerOnlyFileDescriptor = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Creates path new (an existing file or a link at the name ends it with the
// file system's error; Linux O_EXCL|O_NOFOLLOW with mode 0600, Windows
// CREATE_NEW with ownerOnlyFileDescriptor in the create call), writes bytes
// and closes it. A file this call created is removed again when a later step
// fails.
error writeOwnerOnlyFile(const std::string& path, const std::string& bytes);

#ifdef _WIN32
// ownerOnlyFileDescriptor as the system reads and writes it back, in SDDL.
error ownerOnlySecurityText(std::string& sddl);
// A file's stored owner and access list, in SDDL.
error fileAccessRulesText(const std::string& path, std::string& sddl);
#endif

}  // namespace korvanta
