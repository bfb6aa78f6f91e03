#pragma once
// The program's message table: every text the window shows, as it appears
// there, grouped by where it appears. Texts are UTF-8; the compilers are told
// that the sources are too.
//
// Captions are written as the user reads them. A "&" in a button's caption is
// doubled only on its way to the button (win/window_proc.cpp), since Windows
// would take it as the mark of a shortcut key; the logic compares and sets the
// texts below.
//
// What the system reports (file system, archive, network, a started program)
// reaches the status line behind the prefixes below with its own wording,
// written where the failure is found.

namespace korvanta {

// The window: title, layout and the captions that change.
inline constexpr const char* windowTitle = "Korvanta – Windows Connector";
inline constexpr const char* elevationRefusedText =
    "Für die Einrichtung werden Administratorrechte benötigt. Bitte starte den Installer mit einem "
    "Administratorkonto.";

inline constexpr const char* brandHeading = "Korvanta";
inline constexpr const char* brandCaption = "WINDOWS CONNECTOR";
inline constexpr const char* connectHeading = "JTL-Wawi verbinden";
inline constexpr const char* introText =
    "Der Installer verbindet diesen PC zuerst über deinen Browser mit Korvanta. "
    "Danach werden ausschließlich die SQL-Daten lokal eingerichtet.";
inline constexpr const char* browserCaption = "Browser öffnen";
inline constexpr const char* sqlHeading = "SQL-Verbindung";
inline constexpr const char* sqlHelpCaption = "Wo finde ich diese Angaben?";

inline constexpr const char* serverLabel = "SQL Server";
inline constexpr const char* serverHint =
    "Meist localhost. Läuft SQL auf einem anderen Rechner, dessen PC-Name oder IP eintragen.";
inline constexpr const char* instanceLabel = "SQL Instanz";
inline constexpr const char* instanceHint =
    "Nicht immer JTLWAWI. Win + R → services.msc → Dienst „SQL Server (NAME)“; NAME ist die Instanz, "
    "z. B. SQLMX2025.";
inline constexpr const char* databaseLabel = "JTL Datenbank";
inline constexpr const char* databaseHint =
    "Meist eazybusiness. In SQL Server Management Studio unter „Datenbanken“ sichtbar; individuelle Namen sind "
    "möglich.";
inline constexpr const char* userLabel = "SQL Benutzer";
inline constexpr const char* userHint = "SQL-Login mit Leserechten. Das ist nicht dein JTL- oder Korvanta-Login.";
inline constexpr const char* passwordLabel = "SQL Passwort";
inline constexpr const char* passwordHint =
    "Passwort des SQL-Benutzers – nicht dein Korvanta- oder JTL-Benutzerpasswort.";
inline constexpr const char* portLabel = "SQL Port (optional)";
inline constexpr const char* portHint =
    "Meist leer lassen. Nur nötig, wenn die Instanz nicht automatisch gefunden wird; häufig 1433 oder ein "
    "dynamischer Port.";
inline constexpr const char* examplesNote =
    "localhost / JTLWAWI / eazybusiness sind nur typische Beispiele und können bei deiner Installation abweichen.";
inline constexpr const char* preparingAccountText = "1/2  Korvanta-Konto wird vorbereitet …";
inline constexpr const char* closingNote =
    "Nach erfolgreicher Einrichtung öffnet sich Korvanta automatisch im Browser.";

inline constexpr const char* installCaption = "Verbindung prüfen & installieren";
inline constexpr const char* runningCaption = "Einrichtung läuft …";
inline constexpr const char* openAppCaption = "Korvanta öffnen";

// The window's commands and the form.
inline constexpr const char* confirmFirstText =
    "Bestätige zuerst diesen Windows-PC im geöffneten Korvanta-Browserfenster.";
inline constexpr const char* formIncompleteText = "Bitte SQL-Benutzer und SQL-Passwort eintragen.";

// Pairing.
inline constexpr const char* initialCompanyName = "Korvanta-Konto wird verbunden …";
inline constexpr const char* reopenCaption = "Browser erneut öffnen";
inline constexpr const char* waitingText =
    "1/2  Browser wurde geöffnet. Bestätige dort diesen Windows-PC für dein Korvanta-Konto.";
inline constexpr const char* approvedText =
    "2/2  Konto verbunden. Prüfe jetzt die SQL-Daten und starte die Installation.";
inline constexpr const char* connectedToPrefix = "Verbunden mit: ";
inline constexpr const char* refusedText = "Geräteverbindung ist nicht mehr gültig.";
inline constexpr const char* refusedSuffix = " Starte den Installer erneut.";
inline constexpr const char* expiredText = "Geräteverbindung ist abgelaufen. Starte den Installer erneut.";
inline constexpr const char* startFailedText = "Geräteverbindung konnte nicht gestartet werden.";
inline constexpr const char* startFailedSuffix = " Bitte Installer erneut öffnen.";
inline constexpr const char* invalidReplyText = "ungültige Serverantwort";

// Installation.
inline constexpr const char* notPairedText =
    "Korvanta-Konto ist noch nicht verbunden. Bitte Browser-Freigabe abschließen.";
inline constexpr const char* downloadingText = "1/4  Connector wird sicher heruntergeladen …";
inline constexpr const char* folderFailedPrefix = "Ordner konnte nicht angelegt werden: ";
inline constexpr const char* downloadFailedPrefix = "Download fehlgeschlagen: ";
inline constexpr const char* preparingText = "2/4  Komponenten werden vorbereitet …";
inline constexpr const char* unzipFailedPrefix = "Connector konnte nicht entpackt werden: ";
inline constexpr const char* configFailedPrefix = "Setup-Konfiguration konnte nicht erstellt werden: ";
inline constexpr const char* checkingText = "3/4  JTL-SQL wird geprüft und der erste Sync ausgeführt …";
inline constexpr const char* setupFailedPrefix = "Einrichtung nicht abgeschlossen. ";
// Joins the lines of the setup script's output in the one status line.
inline constexpr const char* outputLineJoint = " · ";
inline constexpr const char* successText =
    "4/4  Verbunden. Daten wurden erfolgreich synchronisiert. Korvanta wird geöffnet …";

}  // namespace korvanta
