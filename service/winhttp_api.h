#pragma once
// WinHTTP, bound by hand. winhttp.dll is not one of the DLLs Windows always
// takes from the system folder, so an import of it would let a winhttp.dll
// lying beside the executable (in Downloads, say) run inside this elevated
// process before main. The DLL is loaded once, from the system folder only,
// and every WinHTTP function the backend calls is looked up here by name.
// Windows build only (http_winhttp.cpp and its tests).
#include <windows.h>
#include <winhttp.h>

#include "core/error.h"

namespace korvanta {

// The functions of the table, one line each.
#define KORVANTA_WINHTTP_FUNCTIONS(X) \
  X(WinHttpOpen)                      \
  X(WinHttpConnect)                   \
  X(WinHttpOpenRequest)               \
  X(WinHttpCloseHandle)               \
  X(WinHttpSetOption)                 \
  X(WinHttpSetTimeouts)               \
  X(WinHttpAddRequestHeaders)         \
  X(WinHttpSendRequest)               \
  X(WinHttpReceiveResponse)           \
  X(WinHttpQueryHeaders)              \
  X(WinHttpSetCredentials)            \
  X(WinHttpQueryDataAvailable)        \
  X(WinHttpReadData)

// Members named as the functions they point to, so that a call reads as the
// documented one: winhttp().WinHttpOpen(...).
struct winhttpApi {
  HMODULE module = nullptr;
#define KORVANTA_WINHTTP_MEMBER(name) decltype(&::name) name = nullptr;
  KORVANTA_WINHTTP_FUNCTIONS(KORVANTA_WINHTTP_MEMBER)
#undef KORVANTA_WINHTTP_MEMBER
};

// Loads dllName with LOAD_LIBRARY_SEARCH_SYSTEM32 and fills api; the error
// names the DLL or the first function that is missing. A failed binding
// frees what it loaded and leaves api empty. Any thread.
error bindWinHttp(const wchar_t* dllName, winhttpApi& api);

// The first call binds winhttp.dll (thread-safe); later calls return that
// outcome again.
error loadWinHttp();

// The bound table; only after loadWinHttp() has returned no error.
const winhttpApi& winhttp();

}  // namespace korvanta
