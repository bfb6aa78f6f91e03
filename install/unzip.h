#pragma once
// Unpacks the connector archive into the installation folder.
#include <string>

#include "core/error.h"

namespace korvanta {

// Installation worker. Writes every entry of the ZIP archive at archivePath
// below destDir (UTF-8 paths; destDir absolute, in Windows form on Windows,
// a POSIX path on Linux) and refuses any entry whose cleaned path would lie
// outside it with "ungültiger Dateipfad im Connector". The first error ends
// the extraction; what was written stays. The archive is closed before it
// returns, on every way out.
error unzip(const std::string& archivePath, const std::string& destDir);

}  // namespace korvanta
