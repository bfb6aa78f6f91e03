/*
 * Picks the base folder and derives the three nested install folders from it, then hands them to
 * the folder-security step. The lookups come in as functions so that callers can substitute them.
 */
#include "install/install_dir.h"

#include "core/text.h"
#include "system/native_path.h"

namespace korvanta {

error installDirectory(const std::function<std::optional<std::string>(const std::string&)>& environment,
                       const std::function<error(std::string&)>& temporaryDirectory, installFolders& folders) {
  std::string base;
  const std::optional<std::string> programData = environment("ProgramData");
  // A blank ProgramData falls back to the temporary directory; that lookup's error returns with
  // folders unfilled.
  if (programData && !isBlank(*programData)) {
    base = *programData;
  } else if (error e = temporaryDirectory(base)) {
    return e;
  }
  folders.base = joinCleanPath({base});
  folders.company = joinCleanPath({base, "Korvanta"});
  folders.connector = joinCleanPath({base, "Korvanta", "Connector"});
  return std::nullopt;
}

error createInstallFolder(const installFolders& folders) {
  const std::unique_ptr<folderSecurity> security = systemFolderSecurity();
  return secureInstallFolders(folders, *security);
}

}  // namespace korvanta
