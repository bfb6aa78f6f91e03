/*
 * Creates every control of the connector window at fixed pixel positions, top to bottom: brand and
 * heading texts, the account line and browser button, the form rows, then the status text, the
 * install button and the closing note. The four controls that other code changes later are kept in
 * accountLabel, browserButton, statusLabel and installButton. The browser and install buttons
 * start disabled.
 */
#include "win/layout.h"

#include <string>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "core/texts.h"
#include "win/resources.h"
#include "win/wide.h"
#include "win/window_proc.h"

namespace korvanta {

// buildUI places rows 70 px apart. The edit spans y-3 to y+27 and the hint y+31 to y+63, which
// leaves 4 px before the next row's edit at y+67.
void createField(const std::string& label, const std::string& hint, int id, int y,
                 const std::string& initialText, bool password) {
  createControl("STATIC", label, staticStyle, 40, y, 188, 22, 0, fontBody);
  createControl("EDIT", initialText, password ? passwordStyle : editStyle, 230, y - 3, 466, 30, id, fontBody);
  createControl("STATIC", hint, staticStyle, 230, y + 31, 466, 32, 0, fontSmall);
}

void buildUI() {
  createControl("STATIC", brandHeading, staticStyle, 40, 24, 190, 30, 0, fontHeading);
  createControl("STATIC", brandCaption, staticStyle, 42, 56, 220, 18, 0, fontSmall);
  createControl("STATIC", connectHeading, staticStyle, 40, 88, 470, 34, 0, fontHeading);
  createControl("STATIC", introText, staticStyle, 42, 126, 654, 38, 0, fontBody);

  // No worker exists yet, so the pairing state is read without its lock and
  // always holds its first value here.
  accountLabel = toControl(
      createControl("STATIC", pairingState.companyName, staticStyle, 42, 173, 430, 24, 0, fontBody));
  browserButton = toControl(
      createControl("BUTTON", browserCaption, buttonStyle, 510, 168, 186, 32, idOpenBrowser, fontSmall));
  EnableWindow(toHwnd(browserButton), FALSE);

  createControl("STATIC", sqlHeading, staticStyle, 40, 222, 240, 28, 0, fontHeading);
  createControl("BUTTON", sqlHelpCaption, buttonStyle, 510, 218, 186, 30, idSqlHelp, fontSmall);

  // Server, instance and database start with preset texts; user, password and port start empty.
  createField(serverLabel, serverHint, idServer, 270, "localhost", false);
  createField(instanceLabel, instanceHint, idInstance, 340, "JTLWAWI", false);
  createField(databaseLabel, databaseHint, idDatabase, 410, "eazybusiness", false);
  createField(userLabel, userHint, idUser, 480, "", false);
  createField(passwordLabel, passwordHint, idPassword, 550, "", true);
  // The port row's hint ends at 683, above the examples note at 695.
  createField(portLabel, portHint, idPort, 620, "", false);

  createControl("STATIC", examplesNote, staticStyle, 42, 695, 654, 34, 0, fontSmall);
  statusLabel =
      toControl(createControl("STATIC", preparingAccountText, staticStyle, 42, 737, 654, 48, 0, fontBody));
  installButton =
      toControl(createControl("BUTTON", installCaption, buttonStyle, 42, 795, 654, 46, idInstall, fontBody));
  EnableWindow(toHwnd(installButton), FALSE);
  createControl("STATIC", closingNote, staticStyle, 42, 850, 654, 22, 0, fontSmall);
}

}  // namespace korvanta
