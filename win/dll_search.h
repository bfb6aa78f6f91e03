#pragma once
// Where this process looks for a DLL that is loaded by name: the system folder
// only. The default order starts with the executable's own folder (for a
// setup program, usually Downloads, where anyone's file may lie), then the
// working folder and PATH; whatever the shell or COM loads by name would run
// there with administrator rights.
#include <windows.h>

namespace korvanta {

// The entry's first statement, before anything can load a DLL.
inline void restrictDllSearchToSystemFolder() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace korvanta
