#pragma once
// Whether the tests run under Wine, and which: Wine's ntdll exports
// wine_get_version, Windows' does not. A test skips for a limit of Wine only
// where this names it, so the same test still runs on Windows.
#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <string>

namespace korvanta::testing {

inline std::optional<std::string> wineVersion() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  using versionFn = const char*(__cdecl*)();
  const auto version = reinterpret_cast<versionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (version == nullptr) return std::nullopt;
  return std::string("Wine ") + version();
}

}  // namespace korvanta::testing
#endif
