#include "win/layout.h"

#include <string>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "win/resources.h"
#include "win/wide.h"
#include "win/window_proc.h"

namespace korvanta {

void createField(const std::string& label, const std::string& hint, int id, int y,
                 const std::string& initialText, bool password) {
  createControl("STATIC", label, staticStyle, 40, y, 188, 22, 0, fontBody);
  createControl("EDIT", initialText, password ? passwordStyle : editStyle, 230, y - 3, 466, 30, id, fontBody);
  createControl("STATIC", hint, staticStyle, 230, y + 31, 466, 32, 0, fontSmall);
}

void buildUI() {
  createControl("STATIC", "Korvanta", staticStyle, 40, 24, 190, 30, 0, fontHeading);
  createControl("STATIC", "WINDOWS CONNECTOR", staticStyle, 42, 56, 220, 18, 0, fontSmall);
  createControl("STATIC", "JTL-Wawi verbinden", staticStyle, 40, 88, 470, 34, 0, fontHeading);
  createControl("STATIC",
                "Der Installer verbindet diesen PC zuerst \xC3\xBC" "ber deinen Browser mit Korvanta. "
                "Danach werden ausschlie\xC3\x9F" "lich die SQL-Daten lokal eingerichtet.",
                staticStyle, 42, 126, 654, 38, 0, fontBody);

  // No worker exists yet, so the pairing state is read without its lock and
  // always holds its first value here.
  accountLabel = toControl(
      createControl("STATIC", pairingState.companyName, staticStyle, 42, 173, 430, 24, 0, fontBody));
  browserButton = toControl(
      createControl("BUTTON", "Browser \xC3\xB6" "ffnen", buttonStyle, 510, 168, 186, 32, idOpenBrowser, fontSmall));
  EnableWindow(toHwnd(browserButton), FALSE);

  createControl("STATIC", "SQL-Verbindung", staticStyle, 40, 222, 240, 28, 0, fontHeading);
  createControl("BUTTON", "Wo finde ich diese Angaben?", buttonStyle, 510, 218, 186, 30, idSqlHelp, fontSmall);

  createField("SQL Server",
              "Meist localhost. L\xC3\xA4uft SQL auf einem anderen Rechner, dessen PC-Name oder IP eintragen.",
              idServer, 270, "localhost", false);
  createField("SQL Instanz",
              "Nicht immer JTLWAWI. Win + R \xE2\x86\x92 services.msc \xE2\x86\x92 Dienst "
              "\xE2\x80\x9ESQL Server (NAME)\xE2\x80\x9C; NAME ist die Instanz, z. B. SQLMX2025.",
              idInstance, 340, "JTLWAWI", false);
  createField("JTL Datenbank",
              "Meist eazybusiness. In SQL Server Management Studio unter \xE2\x80\x9E" "Datenbanken\xE2\x80\x9C "
              "sichtbar; individuelle Namen sind m\xC3\xB6glich.",
              idDatabase, 410, "eazybusiness", false);
  createField("SQL Benutzer", "SQL-Login mit Leserechten. Das ist nicht dein JTL- oder Korvanta-Login.", idUser,
              480, "", false);
  createField("SQL Passwort",
              "Passwort des SQL-Benutzers \xE2\x80\x93 nicht dein Korvanta- oder JTL-Benutzerpasswort.",
              idPassword, 550, "", true);
  createField("SQL Port (optional)",
              "Meist leer lassen. Nur n\xC3\xB6tig, wenn die Instanz nicht automatisch gefunden wird; "
              "h\xC3\xA4ufig 1433 oder ein dynamischer Port.",
              idPort, 620, "", false);

  createControl("STATIC",
                "localhost / JTLWAWI / eazybusiness sind nur typische Beispiele und k\xC3\xB6nnen bei deiner "
                "Installation abweichen.",
                staticStyle, 42, 695, 654, 34, 0, fontSmall);
  statusLabel = toControl(createControl("STATIC", "1/2  Korvanta-Konto wird vorbereitet \xE2\x80\xA6", staticStyle,
                                        42, 737, 654, 48, 0, fontBody));
  installButton =
      toControl(createControl("BUTTON", installCaption, buttonStyle, 42, 795, 654, 46, idInstall, fontBody));
  EnableWindow(toHwnd(installButton), FALSE);
  createControl("STATIC", "Nach erfolgreicher Einrichtung \xC3\xB6" "ffnet sich Korvanta automatisch im Browser.",
                staticStyle, 42, 850, 654, 22, 0, fontSmall);
}

}  // namespace korvanta
