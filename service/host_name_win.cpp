#include <windows.h>

#include <vector>

#include "service/pairing.h"

namespace korvanta {

std::optional<std::string> systemHostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> name(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return std::nullopt;
  if (size == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace korvanta
