/*
 * Holds every user-facing text as inline constexpr pointers or inline functions, so all including
 * files share one definition. Fixed sentences are plain constants; texts that take a path, a
 * number, a name or a system message are functions that build a std::string by concatenation,
 * copying each string_view argument. Paths go through quotedPath in German quotes and names or
 * programs through quotedName in straight quotes, which keeps the two quoting styles consistent
 * across messages.
 */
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
// What goes wrong below the window (file system, archive, network, a started
// program, the service's reply) reaches the status line behind one of the
// prefixes of the installation or the pairing. Those texts are here too, as
// small functions where a path, a number or the system's own message goes
// into the sentence.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvanta {

// The window: title, layout and the captions that change.
inline constexpr const char* windowTitle = "Korvanta – Windows Connector";
// Asks the user to restart the installer under an administrator account; the adjacent literals are
// joined by the compiler into one string.
inline constexpr const char* elevationRefusedText =
    "Für die Einrichtung werden Administratorrechte benötigt. Bitte starte den Installer mit einem "
    "Administratorkonto.";

inline constexpr const char* brandHeading = "Korvanta";
inline constexpr const char* brandCaption = "WINDOWS CONNECTOR";
inline constexpr const char* connectHeading = "JTL-Wawi verbinden";
// Says the PC is first linked through the browser and only afterwards is the SQL data set up
// locally.
inline constexpr const char* introText =
    "Der Installer verbindet diesen PC zuerst über deinen Browser mit Korvanta. "
    "Danach werden ausschließlich die SQL-Daten lokal eingerichtet.";
inline constexpr const char* browserCaption = "Browser öffnen";
inline constexpr const char* sqlHeading = "SQL-Verbindung";
inline constexpr const char* sqlHelpCaption = "Wo finde ich diese Angaben?";

// Each field has a label followed by its hint, one pair for each of the six setupForm fields, in
// the same order.
inline constexpr const char* serverLabel = "SQL Server";
// Names localhost as the usual value, the same text defaultServer supplies when the field is left
// empty.
inline constexpr const char* serverHint =
    "Meist localhost. Läuft SQL auf einem anderen Rechner, dessen PC-Name oder IP eintragen.";
inline constexpr const char* instanceLabel = "SQL Instanz";
// The arrow and the German quotes are multi-byte UTF-8 characters, so the byte length exceeds the
// visible length.
inline constexpr const char* instanceHint =
    "Nicht immer JTLWAWI. Win + R → services.msc → Dienst „SQL Server (NAME)“; NAME ist die Instanz, "
    "z. B. SQLMX2025.";
inline constexpr const char* databaseLabel = "JTL Datenbank";
// Names the same usual database as defaultDatabase, which readFormOnUIThread fills in for an empty
// field.
inline constexpr const char* databaseHint =
    "Meist eazybusiness. In SQL Server Management Studio unter „Datenbanken“ sichtbar; individuelle Namen sind "
    "möglich.";
inline constexpr const char* userLabel = "SQL Benutzer";
// Calls for a SQL login with read rights, not one of the user's other accounts; readFormOnUIThread
// stops while it or the password is empty.
inline constexpr const char* userHint = "SQL-Login mit Leserechten. Das ist nicht dein JTL- oder Korvanta-Login.";
inline constexpr const char* passwordLabel = "SQL Passwort";
// The dash is U+2013, three bytes in UTF-8, not an ASCII hyphen.
inline constexpr const char* passwordHint =
    "Passwort des SQL-Benutzers – nicht dein Korvanta- oder JTL-Benutzerpasswort.";
// Marked optional here; readFormOnUIThread only trims the port and never requires it.
inline constexpr const char* portLabel = "SQL Port (optional)";
inline constexpr const char* portHint =
    "Meist leer lassen. Nur nötig, wenn die Instanz nicht automatisch gefunden wird; häufig 1433 oder ein "
    "dynamischer Port.";
// Warns that the sample values are only typical and may differ per installation.
inline constexpr const char* examplesNote =
    "localhost / JTLWAWI / eazybusiness sind nur typische Beispiele und können bei deiner Installation abweichen.";
// Status steps open with a step number such as 1/2 and two spaces; pairing counts to 2 and
// installation to 4, so adding a step means renumbering every text of its series.
inline constexpr const char* preparingAccountText = "1/2  Korvanta-Konto wird vorbereitet …";
inline constexpr const char* closingNote =
    "Nach erfolgreicher Einrichtung öffnet sich Korvanta automatisch im Browser.";

// The only caption in this table holding a '&', and thus the only one the doubling touches.
inline constexpr const char* installCaption = "Verbindung prüfen & installieren";
// Ends in the single ellipsis character U+2026, not three dots.
inline constexpr const char* runningCaption = "Einrichtung läuft …";
inline constexpr const char* openAppCaption = "Korvanta öffnen";

// The window's commands and the form.
inline constexpr const char* confirmFirstText =
    "Bestätige zuerst diesen Windows-PC im geöffneten Korvanta-Browserfenster.";
// Written to statusLabel by readFormOnUIThread when the SQL user or password is empty after
// reading.
inline constexpr const char* formIncompleteText = "Bitte SQL-Benutzer und SQL-Passwort eintragen.";

// Pairing.
inline constexpr const char* initialCompanyName = "Korvanta-Konto wird verbunden …";
inline constexpr const char* reopenCaption = "Browser erneut öffnen";
inline constexpr const char* waitingText =
    "1/2  Browser wurde geöffnet. Bestätige dort diesen Windows-PC für dein Korvanta-Konto.";
inline constexpr const char* approvedText =
    "2/2  Konto verbunden. Prüfe jetzt die SQL-Daten und starte die Installation.";
// Ends with a space, so a name appended right after it reads as "Verbunden mit: Name".
inline constexpr const char* connectedToPrefix = "Verbunden mit: ";
inline constexpr const char* refusedText = "Geräteverbindung ist nicht mehr gültig.";
// Begins with a space so it can be appended straight after a sentence, as in refusedText +
// refusedSuffix.
inline constexpr const char* refusedSuffix = " Starte den Installer erneut.";
// Unlike refusedText, it carries its own request to restart, so it needs no suffix.
inline constexpr const char* expiredText = "Geräteverbindung ist abgelaufen. Starte den Installer erneut.";
inline constexpr const char* startFailedText = "Geräteverbindung konnte nicht gestartet werden.";
// Like refusedSuffix it has a leading space, for appending after startFailedText or a similar
// sentence.
inline constexpr const char* startFailedSuffix = " Bitte Installer erneut öffnen.";
// A lowercase fragment, unlike the full sentences around it, so it reads as a cause after another
// text.
inline constexpr const char* invalidReplyText = "ungültige Serverantwort";

// Installation.
inline constexpr const char* notPairedText =
    "Korvanta-Konto ist noch nicht verbunden. Bitte Browser-Freigabe abschließen.";
inline constexpr const char* downloadingText = "1/4  Connector wird sicher heruntergeladen …";
// Each prefix here ends in ": " or ". " so a cause can follow directly, e.g. folderFailedPrefix
// followed by a folderNotCreatedText result.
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

// Folders and files of the installation. A path is shown between German
// quotation marks; cause is the system's message for the failure.
inline std::string quotedPath(std::string_view path) { return "„" + std::string(path) + "“"; }
// A name, an address or a program as given, in straight quotation marks.
// Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
// "\"" + text.
inline std::string quotedName(std::string_view text) {
  std::string quoted;
  // Reserves exactly the text plus the two quote bytes; for "abc" that is 5 bytes, so the three
  // appends need no reallocation.
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}
// This form has no cause part; the two-argument form appends ": " and the cause to it, e.g. path
// C:\K and cause "denied" give: Ordner „C:\K“ kann nicht angelegt werden: denied.
inline std::string folderNotCreatedText(std::string_view path) {
  return "Ordner " + quotedPath(path) + " kann nicht angelegt werden";
}
inline std::string folderNotCreatedText(std::string_view path, std::string_view cause) {
  return folderNotCreatedText(path) + ": " + std::string(cause);
}
inline std::string fileNotCreatedText(std::string_view path, std::string_view cause) {
  return "Datei " + quotedPath(path) + " kann nicht angelegt werden: " + std::string(cause);
}
inline std::string fileNotReplacedText(std::string_view path, std::string_view cause) {
  return "Datei " + quotedPath(path) + " kann nicht ersetzt werden: " + std::string(cause);
}
// Same pairing as folderNotCreatedText: the cause overload reuses this sentence, so both keep one
// wording.
inline std::string fileNotWrittenText(std::string_view path) {
  return "Datei " + quotedPath(path) + " kann nicht geschrieben werden";
}
inline std::string fileNotWrittenText(std::string_view path, std::string_view cause) {
  return fileNotWrittenText(path) + ": " + std::string(cause);
}
inline std::string fileSizeUnknownText(std::string_view path, std::string_view cause) {
  return "Größe der Datei " + quotedPath(path) + " ist nicht lesbar: " + std::string(cause);
}
inline std::string fileNotClosedText(std::string_view path, std::string_view cause) {
  return "Datei " + quotedPath(path) + " kann nicht abgeschlossen werden: " + std::string(cause);
}
inline std::string fileRulesNotPreparedText(std::string_view path, std::string_view cause) {
  return "Zugriffsrechte für " + quotedPath(path) + " können nicht vorbereitet werden: " + std::string(cause);
}
// linkRefusedText, foreignOwnerText and unprotectedBaseText are complete sentences with a closing
// stop and take no cause.
inline std::string linkRefusedText(std::string_view path) {
  return quotedPath(path) + " ist eine Verknüpfung und muss entfernt werden.";
}
inline std::string foreignOwnerText(std::string_view path) {
  return quotedPath(path) + " gehört einem anderen Konto und muss von einem Administrator entfernt werden.";
}
inline std::string unprotectedBaseText(std::string_view path) {
  return quotedPath(path) + " ist nicht geschützt; die Installation ist dort nicht sicher.";
}
inline std::string rulesNotSetText(std::string_view path, std::string_view cause) {
  return "Zugriffsrechte von " + quotedPath(path) + " können nicht gesetzt werden: " + std::string(cause);
}

// The downloaded connector archive and its extraction.
inline std::string archiveNotOpenedText(std::string_view path, std::string_view cause) {
  return "Archiv " + quotedPath(path) + " kann nicht geöffnet werden: " + std::string(cause);
}
// Takes no cause, unlike archiveNotOpenedText, and has no closing stop.
inline std::string archiveNoFileText(std::string_view path) { return "Archiv " + quotedPath(path) + " ist keine Datei"; }
inline std::string archiveNotReadText(std::string_view cause) {
  return "Archiv kann nicht gelesen werden: " + std::string(cause);
}
// Fixed causes of an extraction failure; each is a fragment without a closing stop.
inline constexpr const char* archiveEndsEarlyText = "Archiv endet vorzeitig";
inline constexpr const char* archiveNotOpenText = "Archiv ist nicht geöffnet";
inline constexpr const char* notZipText = "kein ZIP-Archiv oder Archiv unvollständig";
inline constexpr const char* directoryDamagedText = "Inhaltsverzeichnis des Archivs ist beschädigt";
inline constexpr const char* end64DamagedText = "ZIP64-Verzeichnisende des Archivs ist beschädigt";
inline constexpr const char* entry64DamagedText = "ZIP64-Angaben eines Eintrags sind beschädigt";
inline constexpr const char* multiDiskText = "mehrteilige ZIP-Archive werden nicht unterstützt";
inline constexpr const char* encryptedText = "verschlüsselte Einträge werden nicht unterstützt";
inline constexpr const char* localHeaderDamagedText = "lokaler Eintragskopf ist beschädigt";
inline constexpr const char* entryPastEndText = "Eintrag reicht über das Ende des Archivs hinaus";
inline constexpr const char* dataDamagedText = "komprimierte Daten sind beschädigt";
inline constexpr const char* dataTruncatedText = "komprimierte Daten sind unvollständig";
inline constexpr const char* entryTooLongText = "Eintrag ist länger als angegeben";
inline constexpr const char* entryTooShortText = "Eintrag ist kürzer als angegeben";
inline constexpr const char* crcMismatchText = "Prüfsumme (CRC-32) eines Eintrags stimmt nicht";
inline constexpr const char* noMemoryText = "zu wenig Arbeitsspeicher zum Entpacken";
inline constexpr const char* refusedEntryPathText = "ungültiger Dateipfad im Connector";
// The method is printed in decimal by std::to_string, e.g. 13 gives "Kompressionsmethode 13 wird
// nicht unterstützt".
inline std::string unsupportedMethodText(unsigned method) {
  return "Kompressionsmethode " + std::to_string(method) + " wird nicht unterstützt";
}

// The setup script and the programs the installation starts.
inline constexpr const char* exitStatusPrefix = "exit status ";
// Both program texts quote the program with quotedName, in straight quotes, unlike paths.
inline std::string notOnSearchPathText(std::string_view program) {
  return quotedName(program) + " wurde in keinem Ordner des Suchpfads (PATH) gefunden";
}
// Says a file of that name in the current folder is not run because it is not the one found on the
// search path.
inline std::string notFromSearchPathText(std::string_view program) {
  return quotedName(program) +
         " im aktuellen Ordner wird nicht ausgeführt, da es nicht die Datei aus dem Suchpfad (PATH) ist";
}

// Requests to the service: the download and the pairing.
inline std::string refusedDownloadText(int status, std::string_view body) {
  // Status and body go in as given, e.g. 404 and body "gone" give "Download fehlgeschlagen (HTTP
  // 404): gone".
  return "Download fehlgeschlagen (HTTP " + std::to_string(status) + "): " + std::string(body);
}
inline std::string notHttpsText(std::string_view url) { return "Adresse ist nicht https: " + std::string(url); }
// most is the limit, not the count reached: most = 5 gives "(mehr als 5)".
inline std::string tooManyRedirectsText(int most) {
  return "zu viele Weiterleitungen (mehr als " + std::to_string(most) + ")";
}
// The location is quoted with quotedName before the cause is added.
inline std::string invalidRedirectText(std::string_view location, std::string_view cause) {
  return "ungültige Weiterleitung " + quotedName(location) + ": " + std::string(cause);
}
inline std::string redirectNotHttpsText(std::string_view url) {
  return "Weiterleitung auf eine Adresse ohne https abgelehnt: " + std::string(url);
}
inline constexpr const char* noReplyText = "keine Antwort vom Server";
// limit as "30 s" or "1500 ms".
inline std::string noReplyInTimeText(std::string_view limit) {
  return "Zeitüberschreitung: keine Antwort innerhalb von " + std::string(limit);
}
inline std::string replyNotCompleteInTimeText(std::string_view limit) {
  return "Zeitüberschreitung: Antwort nicht innerhalb von " + std::string(limit) + " vollständig empfangen";
}
// Both byte counts are printed in decimal, e.g. 1024 and 4096 give "(1024 von 4096 Bytes)".
inline std::string replyCutShortText(unsigned long long received, unsigned long long announced) {
  return "Verbindung beendet, bevor die Antwort vollständig war (" + std::to_string(received) + " von " +
         std::to_string(announced) + " Bytes)";
}
inline std::string requestNotStartedText(std::string_view cause) {
  return "Anfrage konnte nicht gestartet werden: " + std::string(cause);
}
inline constexpr const char* gzipInvalidText = "gzip: ungültige Daten";
inline constexpr const char* gzipTruncatedText = "gzip: Daten unvollständig (unerwartetes Ende)";
inline std::string unsupportedProxyText(std::string_view scheme) {
  return "Proxy-Art wird nicht unterstützt: " + std::string(scheme) + "://";
}
inline constexpr const char* proxyLoginText = "Proxy verlangt eine Anmeldung (HTTP 407)";
inline constexpr const char* curlInitFailedText = "libcurl: Initialisierung fehlgeschlagen";
// The DLL name leads the sentence unquoted; cause is the system's message for the load that did
// not succeed.
inline std::string libraryNotLoadedText(std::string_view dll, std::string_view cause) {
  return std::string(dll) + " konnte nicht aus dem Systemordner geladen werden: " + std::string(cause);
}
inline std::string functionMissingText(std::string_view dll, std::string_view function, std::string_view cause) {
  return std::string(dll) + " hat keine Funktion " + std::string(function) + ": " + std::string(cause);
}

// Addresses: the service's, a proxy's, a redirect's.
inline constexpr const char* invalidPercentEscapeText = "ungültiges %-Escape in der Adresse";
// Two wordings for a control character, so a bad redirect location is told apart from a bad
// address.
inline constexpr const char* controlCharacterInAddressText = "ungültiges Steuerzeichen in der Adresse";
inline constexpr const char* controlCharacterInRedirectText = "ungültiges Steuerzeichen in der Weiterleitung";
inline constexpr const char* invalidHostText = "ungültiger Host in der Adresse";
inline constexpr const char* invalidPortText = "ungültiger Port in der Adresse";
inline std::string notAbsoluteText(std::string_view address) {
  return "keine absolute Adresse: " + quotedName(address);
}
inline std::string unsupportedSchemeText(std::string_view scheme) {
  return "nicht unterstütztes Protokoll " + quotedName(scheme);
}
inline std::string noHostText(std::string_view address) {
  return "keine Host-Angabe in der Adresse " + quotedName(address);
}
// Builds on invalidHostText plus a space and the quoted address, so both wordings stay identical,
// e.g. ungültiger Host in der Adresse "x".
inline std::string invalidHostInText(std::string_view address) {
  return std::string(invalidHostText) + " " + quotedName(address);
}
inline std::string redirectWithoutHostText(std::string_view location) {
  return "Weiterleitung ohne Host: " + quotedName(location);
}

// The service's replies: what is wrong where in the JSON.
inline std::string invalidJsonText(std::size_t byte, std::string_view what) {
  // byte is printed in decimal and what is one of the json fragments below, e.g. 17 and
  // jsonColonExpected give "ungültiges JSON bei Byte 17: ':' erwartet".
  return "ungültiges JSON bei Byte " + std::to_string(byte) + ": " + std::string(what);
}
inline constexpr const char* jsonObjectExpected = "ein Objekt erwartet";
inline constexpr const char* jsonNameExpected = "ein Name in Anführungszeichen erwartet";
inline constexpr const char* jsonColonExpected = "':' erwartet";
inline constexpr const char* jsonCommaOrBraceExpected = "',' oder '}' erwartet";
inline constexpr const char* jsonCommaOrBracketExpected = "',' oder Klammer erwartet";
inline constexpr const char* jsonTrailingData = "Daten nach dem Ende des Werts";
inline constexpr const char* jsonUnknownFieldKind = "unbekannter Feldtyp";
inline constexpr const char* jsonUnterminatedText = "Text ohne Ende";
inline constexpr const char* jsonControlCharacter = "Steuerzeichen im Text";
inline constexpr const char* jsonInvalidUnicodeEscape = "ungültiges \\u-Escape";
inline constexpr const char* jsonInvalidEscape = "ungültiges Escape im Text";
inline constexpr const char* jsonInvalidValue = "ungültiger Wert";
inline constexpr const char* jsonDigitAfterPoint = "Ziffer nach '.' erwartet";
inline constexpr const char* jsonDigitInExponent = "Ziffer im Exponenten erwartet";
inline constexpr const char* jsonTooDeep = "zu tief verschachtelt";
// The four field texts name the JSON key in straight quotes; jsonOutOfRangeText is for integers
// beyond 64 bits.
inline std::string jsonNotBooleanText(std::string_view key) { return quotedName(key) + " muss true oder false sein"; }
inline std::string jsonNotTextText(std::string_view key) { return quotedName(key) + " muss ein Text sein"; }
inline std::string jsonNotIntegerText(std::string_view key) { return quotedName(key) + " muss eine ganze Zahl sein"; }
inline std::string jsonOutOfRangeText(std::string_view key) { return quotedName(key) + " liegt außerhalb von 64 Bit"; }

// A system error code for which the system has no message.
inline std::string windowsErrorText(std::uint32_t code) { return "Windows-Fehler " + std::to_string(code); }
// Both error texts print the code in decimal, e.g. 42 gives "WinHTTP-Fehler 42".
inline std::string winhttpErrorText(std::uint32_t code) { return "WinHTTP-Fehler " + std::to_string(code); }

}  // namespace korvanta
