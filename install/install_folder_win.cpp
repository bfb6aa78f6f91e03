#include "install/file_ops.h"
#include "install/install_dir.h"

namespace korvanta {

// The installation folder is a cleaned Windows path, which the extraction's
// folder walk takes as it is (\\?\ form, UTF-16).
error createInstallFolder(const std::string& dir) { return createFolders(dir); }

}  // namespace korvanta
