#pragma once
// The text conversions at the Windows boundary: UTF-8 inside the program,
// NUL-terminated UTF-16 for every Windows call. Portable, so that they are
// tested natively too.
#include <optional>
#include <string>
#include <string_view>

namespace korvanta {

// UTF-16 of a UTF-8 text, or nothing when the text holds a NUL character (a
// Windows call would silently cut it there). A three-byte sequence of a
// surrogate code point becomes that single unit; every other byte that is not
// part of valid UTF-8 becomes U+FFFD.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);

// UTF-8 of the units before the first NUL unit (all of them if there is
// none). A surrogate pair becomes one four-byte character, an unpaired
// surrogate its three-byte form.
std::string utf16ToUtf8(std::u16string_view units);

// The NUL-terminated UTF-16 copy handed to a Windows call: get() is null for a
// text with a NUL inside, else a pointer that stays valid as long as this
// object (a temporary lives until the end of the call's full expression). The
// empty text gives a pointer to a single NUL unit.
class u16 {
 public:
  explicit u16(std::string_view text) : units_(utf8ToUtf16(text)) {}
  const char16_t* get() const { return units_ ? units_->c_str() : nullptr; }

 private:
  std::optional<std::u16string> units_;
};

}  // namespace korvanta
