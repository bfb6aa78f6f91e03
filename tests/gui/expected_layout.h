#pragma once
// What the connector window must show right after it has been created, typed
// out here independently of the layout code, control by control in creation
// (sibling) order. Used by the in-process window tests and by the GUI driver
// that inspects the running program from outside. Texts and styles are the
// raw window values: a static has SS_NOPREFIX, so its "&" stays single, while
// a button's "&" is doubled in its window text so that it shows as written.
#include <array>
#include <cstdint>

namespace korvanta::expected {

enum class font { body, small, heading };

struct control {
  const char* className;
  const char* text;
  std::uint32_t style;
  int x, y, width, height;
  int id;
  font fontKind;
  bool enabled;
};

inline constexpr std::uint32_t stat = 0x50000080;  // WS_CHILD | WS_VISIBLE | SS_NOPREFIX
inline constexpr std::uint32_t button = 0x50010000;
inline constexpr std::uint32_t edit = 0x50810080;
inline constexpr std::uint32_t password = 0x508100A0;

inline constexpr std::array<control, 30> layout{{
    {"STATIC", "Korvanta", stat, 40, 24, 190, 30, 0, font::heading, true},
    {"STATIC", "WINDOWS CONNECTOR", stat, 42, 56, 220, 18, 0, font::small, true},
    {"STATIC", "JTL-Wawi verbinden", stat, 40, 88, 470, 34, 0, font::heading, true},
    {"STATIC",
     "Der Installer verbindet diesen PC zuerst über deinen Browser mit Korvanta. Danach werden ausschließlich die "
     "SQL-Daten lokal eingerichtet.",
     stat, 42, 126, 654, 38, 0, font::body, true},
    {"STATIC", "Korvanta-Konto wird verbunden …", stat, 42, 173, 430, 24, 0, font::body, true},
    {"BUTTON", "Browser öffnen", button, 510, 168, 186, 32, 203, font::small, false},
    {"STATIC", "SQL-Verbindung", stat, 40, 222, 240, 28, 0, font::heading, true},
    {"BUTTON", "Wo finde ich diese Angaben?", button, 510, 218, 186, 30, 202, font::small, true},

    {"STATIC", "SQL Server", stat, 40, 270, 188, 22, 0, font::body, true},
    {"EDIT", "localhost", edit, 230, 267, 466, 30, 101, font::body, true},
    {"STATIC", "Meist localhost. Läuft SQL auf einem anderen Rechner, dessen PC-Name oder IP eintragen.", stat, 230,
     301, 466, 32, 0, font::small, true},

    {"STATIC", "SQL Instanz", stat, 40, 340, 188, 22, 0, font::body, true},
    {"EDIT", "JTLWAWI", edit, 230, 337, 466, 30, 102, font::body, true},
    {"STATIC",
     "Nicht immer JTLWAWI. Win + R → services.msc → Dienst „SQL Server (NAME)“; NAME ist die Instanz, z. B. SQLMX2025.",
     stat, 230, 371, 466, 32, 0, font::small, true},

    {"STATIC", "JTL Datenbank", stat, 40, 410, 188, 22, 0, font::body, true},
    {"EDIT", "eazybusiness", edit, 230, 407, 466, 30, 103, font::body, true},
    {"STATIC",
     "Meist eazybusiness. In SQL Server Management Studio unter „Datenbanken“ sichtbar; individuelle Namen sind "
     "möglich.",
     stat, 230, 441, 466, 32, 0, font::small, true},

    {"STATIC", "SQL Benutzer", stat, 40, 480, 188, 22, 0, font::body, true},
    {"EDIT", "", edit, 230, 477, 466, 30, 104, font::body, true},
    {"STATIC", "SQL-Login mit Leserechten. Das ist nicht dein JTL- oder Korvanta-Login.", stat, 230, 511, 466, 32, 0,
     font::small, true},

    {"STATIC", "SQL Passwort", stat, 40, 550, 188, 22, 0, font::body, true},
    {"EDIT", "", password, 230, 547, 466, 30, 105, font::body, true},
    {"STATIC", "Passwort des SQL-Benutzers – nicht dein Korvanta- oder JTL-Benutzerpasswort.", stat, 230, 581, 466,
     32, 0, font::small, true},

    {"STATIC", "SQL Port (optional)", stat, 40, 620, 188, 22, 0, font::body, true},
    {"EDIT", "", edit, 230, 617, 466, 30, 106, font::body, true},
    {"STATIC",
     "Meist leer lassen. Nur nötig, wenn die Instanz nicht automatisch gefunden wird; häufig 1433 oder ein "
     "dynamischer Port.",
     stat, 230, 651, 466, 32, 0, font::small, true},

    {"STATIC",
     "localhost / JTLWAWI / eazybusiness sind nur typische Beispiele und können bei deiner Installation abweichen.",
     stat, 42, 695, 654, 34, 0, font::small, true},
    {"STATIC", "1/2  Korvanta-Konto wird vorbereitet …", stat, 42, 737, 654, 48, 0, font::body, true},
    {"BUTTON", "Verbindung prüfen && installieren", button, 42, 795, 654, 46, 201, font::body, false},
    {"STATIC", "Nach erfolgreicher Einrichtung öffnet sich Korvanta automatisch im Browser.", stat, 42, 850, 654, 22,
     0, font::small, true},
}};

// Indexes of the named controls in the table.
inline constexpr int accountIndex = 4;
inline constexpr int browserIndex = 5;
inline constexpr int sqlHelpIndex = 7;
inline constexpr int statusIndex = 27;
inline constexpr int installIndex = 28;

}  // namespace korvanta::expected
