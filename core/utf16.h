#pragma once
// The one conversion between UTF-8 inside the program and UTF-16 at the
// Windows boundary. Portable, so that it is tested natively too.
//
// UTF-8 to UTF-16: characters up to U+FFFF become one unit, higher ones a
// surrogate pair; a three-byte sequence of a surrogate code point
// (ED A0 80 .. ED BF BF) becomes that single unit, so a name read from the
// system goes back to it unchanged; every other byte that is not part of valid
// UTF-8 becomes U+FFFD, one per byte.
// UTF-16 to UTF-8: a surrogate pair becomes one four-byte character, an
// unpaired surrogate its three-byte form.
#include <optional>
#include <string>
#include <string_view>

namespace korvanta {

// What a NUL character inside a text means.
enum class nulRule {
  // A window text: a Windows call would silently cut it at the NUL, so a text
  // with one has no UTF-16 form (the call gets null), and a text read from a
  // window ends at its first NUL unit.
  windowText,
  // Paths, names, messages, header values: a NUL is converted like any other
  // character, and a path that holds one fails at the system as it should.
  kept,
};

// Nothing only for nulRule::windowText and a text with a NUL inside.
std::optional<std::u16string> utf8ToUtf16(std::string_view text, nulRule rule);
std::string utf16ToUtf8(std::u16string_view units, nulRule rule);

// The same with nulRule::kept, as the wchar_t strings of the *W calls (on
// Windows wchar_t is one UTF-16 unit; elsewhere it holds the units too, for
// the tests).
std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view units);

// The NUL-terminated UTF-16 copy of a window text handed to a Windows call:
// get() is null for a text with a NUL inside, else a pointer that stays valid
// as long as this object (a temporary lives until the end of the call's full
// expression). The empty text gives a pointer to a single NUL unit.
class u16 {
 public:
  explicit u16(std::string_view text) : units_(utf8ToUtf16(text, nulRule::windowText)) {}
  const char16_t* get() const { return units_ ? units_->c_str() : nullptr; }

 private:
  std::optional<std::u16string> units_;
};

}  // namespace korvanta
