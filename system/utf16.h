#pragma once
// UTF-8 ↔ UTF-16 for the Windows calls of the installation code. Portable so
// that the conversion is tested natively too (wchar_t then holds UTF-16 units).
#include <string>
#include <string_view>

namespace korvanta {

// A three-byte surrogate sequence becomes that single unit; every other byte
// that is not valid UTF-8 becomes U+FFFD. NUL characters are kept.
std::wstring utf8ToWide(std::string_view text);

// Surrogate pairs become one character, an unpaired surrogate its three-byte
// form, so that a path read from the system goes back to it unchanged.
std::string wideToUtf8(std::wstring_view text);

}  // namespace korvanta
