/* A DLL with a name Windows and Wine have no DLL of their own for, laid
   beside win_tests.exe: what a drive-by download could leave in Downloads.
   The DLL search test must not get it loaded by name. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) int korvantaPlanted(void) { return 42; }
