/*
 * Reads the computer's DNS host name with GetComputerNameExW in two calls, the first only asking
 * the buffer size.
 */
#include <windows.h>

#include <vector>

#include "core/utf16.h"
#include "service/pairing.h"

namespace korvanta {

std::optional<std::string> systemHostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> name(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return std::nullopt;
  // An empty name gives an empty string rather than nothing.
  if (size == 0) return std::string();
  return wideToUtf8(std::wstring_view(name.data(), size));
}

}  // namespace korvanta
