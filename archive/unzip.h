#pragma once
// Unpacks the connector archive into the installation folder.
#include <string>

#include "core/error.h"
#include "system/held_file.h"

namespace korvanta {

// Installation worker. Writes every entry of the ZIP archive at archivePath
// below destDir (UTF-8 paths; destDir absolute, in Windows form on Windows,
// a POSIX path on Linux) and refuses any entry whose cleaned path would lie
// outside it with "ungültiger Dateipfad im Connector". Nothing is written
// through a link: destDir, a folder an entry passes through or a file it
// names that is a link (on Windows any reparse point) ends the extraction
// with "„<Pfad>“ ist eine Verknüpfung und muss entfernt werden.". A file
// that exists is removed and created anew. The first error ends the
// extraction; what was written stays. The archive is closed before it
// returns, on every way out.
error unzip(const std::string& archivePath, const std::string& destDir);

// The same, reading the archive through the handle the download wrote it
// with; the handle stays open for the caller.
error unzip(const heldFile& archive, const std::string& destDir);

}  // namespace korvanta
