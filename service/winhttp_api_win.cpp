/*
 * Loads WinHTTP once per process and binds every function named by KORVANTA_WINHTTP_FUNCTIONS into
 * a winhttpApi table. table() does the binding when it is first called and keeps the result in a
 * function-local static. loadWinHttp reports that stored outcome and winhttp hands out the table,
 * so both always agree. bindWinHttp fills a local copy and hands it to the caller only when every
 * lookup succeeded; otherwise it frees the module and leaves the caller's table empty. Each error
 * names the DLL and carries the system's own message.
 */
#include "service/winhttp_api.h"

#include <string>

#include "core/texts.h"
#include "core/utf16.h"

namespace korvanta {

namespace {

// The system's text for a Windows error code, without its line break.
std::string systemText(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and write its address into
  // buffer, hence the cast of &buffer and the LocalFree below.
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = wideToUtf8(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  // Trimming line breaks, blanks and full stops lets the text end a sentence of the caller's; if
  // nothing is left, windowsErrorText gives a fallback.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = windowsErrorText(code);
  return text;
}

// Each wide character is cut to its low byte, so only ASCII input such as the DLL and function
// names here comes through intact.
std::string narrow(const wchar_t* ascii) {
  std::string out;
  for (; *ascii; ++ascii) out += static_cast<char>(*ascii);
  return out;
}

struct boundTable {
  winhttpApi api;
  error failure;
};

const boundTable& table() {
  // The lambda runs on the first call only; a failure is stored and never retried.
  static const boundTable bound = [] {
    boundTable t;
    t.failure = bindWinHttp(L"winhttp.dll", t.api);
    return t;
  }();
  return bound;
}

}  // namespace

error bindWinHttp(const wchar_t* dllName, winhttpApi& api) {
  // Cleared first so that every early return leaves api empty.
  api = {};
  winhttpApi bound;
  // LOAD_LIBRARY_SEARCH_SYSTEM32 looks only in the system folder, not in the application folder or
  // along PATH.
  bound.module = LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (bound.module == nullptr)
    return libraryNotLoadedText(narrow(dllName), systemText(GetLastError()));
  // Once set, failure skips every later lookup, so the error names the first missing function.
  error failure;
  // Through void (*)() first: FARPROC and the WinHTTP signatures are
  // unrelated function types to the compiler.
#define KORVANTA_WINHTTP_BIND(name)                                                                  \
  if (!failure) {                                                                                    \
    const FARPROC found = GetProcAddress(bound.module, #name);                                       \
    if (found == nullptr)                                                                            \
      failure = functionMissingText(narrow(dllName), #name, systemText(GetLastError()));              \
    else                                                                                             \
      bound.name = reinterpret_cast<decltype(bound.name)>(reinterpret_cast<void (*)()>(found));      \
  }
  KORVANTA_WINHTTP_FUNCTIONS(KORVANTA_WINHTTP_BIND)
#undef KORVANTA_WINHTTP_BIND
  if (failure) {
    // A partial bind frees the module, and none of the pointers already found reach the caller.
    FreeLibrary(bound.module);
    return failure;
  }
  api = bound;
  return std::nullopt;
}

error loadWinHttp() { return table().failure; }

const winhttpApi& winhttp() { return table().api; }

}  // namespace korvanta
