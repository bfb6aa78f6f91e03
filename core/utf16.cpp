/*
 * Converts between UTF-8 and UTF-16 with one template per direction, shared by the char16_t and
 * wchar_t forms; the nulRule checks run in the public wrappers before the templates.
 */
#include "core/utf16.h"

#include "core/text.h"

namespace korvanta {
namespace {

template <class Unit>
std::basic_string<Unit> encode(std::string_view text) {
  std::basic_string<Unit> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decodeUtf8(text, pos, /*allowSurrogates=*/true);
    if (c == invalidCodePoint) c = 0xFFFD;
    if (c >= 0x10000) {
      // For U+1F600: minus 0x10000 gives 0xF600; 0xF600 >> 10 = 0x3D makes 0xD83D and 0xF600 &
      // 0x3FF = 0x200 makes 0xDE00.
      c -= 0x10000;
      out += static_cast<Unit>(0xD800 + (c >> 10));
      out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
  }
  return out;
}

template <class Unit>
std::string decode(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size() * 3);
  // A wchar_t wider than 16 bits holds one unit in its low half.
  const auto unitAt = [&](std::size_t i) { return static_cast<char32_t>(units[i]) & 0xFFFF; };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = unitAt(i);
    // A high surrogate pairs only with a directly following low one; the bound check stops a
    // trailing high surrogate from reading past the end, so it takes the single-unit path.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char32_t next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUtf8(out, u);
  }
  return out;
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view text, nulRule rule) {
  if (rule == nulRule::windowText && text.find('\0') != std::string_view::npos) return std::nullopt;
  return encode<char16_t>(text);
}

std::string utf16ToUtf8(std::u16string_view units, nulRule rule) {
  // With no NUL, find returns npos and substr keeps the whole text.
  if (rule == nulRule::windowText) units = units.substr(0, units.find(u'\0'));
  return decode(units);
}

std::wstring utf8ToWide(std::string_view text) { return encode<wchar_t>(text); }

std::string wideToUtf8(std::wstring_view units) { return decode(units); }

}  // namespace korvanta
