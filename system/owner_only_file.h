#pragma once
// A file only the elevated setup (and the programs it starts) may read: the
// setup configuration, which holds the SQL password and the connector key.
#include <string>

#include "core/error.h"

namespace korvanta {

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
