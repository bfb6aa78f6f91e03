/*
 * Serialises the setup form and the pairing values into a JSON object and stores it in a new
 * temporary file that only the current user may access. writeSetupConfig returns either a failure
 * or the file's path.
 */
#include "install/setup_config.h"

#include "service/json.h"

namespace korvanta {

std::string encodeSetupConfig(const setupForm& form, const std::string& connectorKey, const std::string& syncURL,
                              const std::string& orgID, const std::string& baseURL) {
  // The object carries form.Password and the connector key in plain text, so only the owner-only
  // rules of the file keep them from other users.
  return encodeJSONObject({
      {"connectorKey", connectorKey},
      {"database", form.Database},
      {"instance", form.Instance},
      {"orgId", orgID},
      {"password", form.Password},
      {"port", form.Port},
      {"profitBase", baseURL},
      {"server", form.Server},
      {"syncUrl", syncURL},
      {"user", form.User},
  });
}

setupConfigResult writeSetupConfig(const setupForm& form, const std::string& connectorKey,
                                   const std::string& syncURL, const std::string& orgID,
                                   const std::string& baseURL, const tempPlace& temp) {
  const std::string bytes = encodeSetupConfig(form, connectorKey, syncURL, orgID, baseURL);
  setupConfigResult result;
  std::string path;
  if (error e = temp.newPath(configFilePrefix, configFileSuffix, path)) {
    // On failure configPath stays empty, so callers must test failure before using it.
    result.failure = std::move(e);
    return result;
  }
  if (error e = writeOwnerOnlyFile(path, bytes)) {
    result.failure = std::move(e);
    return result;
  }
  result.configPath = std::move(path);
  return result;
}

}  // namespace korvanta
