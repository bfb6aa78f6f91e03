#pragma once
// Texts the fakes start with and several suites expect, typed out here
// independently of the program's message table.
#include <string>

namespace korvanta::testing {

inline const std::string captionInstall = "Verbindung prüfen & installieren";
inline const std::string captionRunning = "Einrichtung läuft …";
inline const std::string captionOpenApp = "Korvanta öffnen";
inline const std::string companyNameAtStart = "Korvanta-Konto wird verbunden …";

}  // namespace korvanta::testing
