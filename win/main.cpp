// korvanta-setup.exe: pairs this PC with a Korvanta account and installs the
// connector. A GUI program without console or resources; its one argument,
// --elevated, is passed only by its own relaunch.
#include <windows.h>

#include "core/controller.h"
#include "install/install_run.h"
#include "service/pairing.h"
#include "win/build_settings.h"
#include "win/dll_search.h"
#include "win/entry.h"

int main() {
  // First of all: from here on a DLL loaded by name comes from the system
  // folder only, never from the folder this executable was started from.
  korvanta::restrictDllSearchToSystemFolder();
  using namespace korvanta;
  entrySettings settings;
  settings.baseURL = serviceBaseURL;
  // Built once; every run gets its own copy on its own detached thread.
  settings.starter = [install = realInstallSettings(serviceBaseURL)](setupForm form) {
    return startDetached([install, form = std::move(form)]() mutable { startInstall(std::move(form), install); });
  };
  settings.pairing = [pairing = realPairingSettings(serviceBaseURL)] { startPairing(pairing); };
  runEntry(settings);

  // A run cut short by closing the window leaves its temporary files behind
  // otherwise.
  removeRunTempFilesAtExit();
  // Returning would run static destructors while workers still use the state.
  ExitProcess(0);
}
