#pragma once
// UTF-8 helpers shared by the form, the pairing and the installation folder
// rule. White space is the Unicode White_Space set, on code points: never
// isspace/iswspace, whose answer depends on the locale, and an invalid byte is
// never white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvanta {

bool isWhiteSpace(char32_t c);

// Decodes one UTF-8 sequence at s[pos]. On success returns the code point and
// advances pos past it; on an invalid or truncated sequence returns
// invalidCodePoint and advances pos by one byte. Surrogate code points
// (ED A0 80 .. ED BF BF) are decoded as themselves when allowSurrogates is set
// and are invalid otherwise.
inline constexpr char32_t invalidCodePoint = 0xFFFFFFFF;
char32_t decodeUtf8(std::string_view s, std::size_t& pos, bool allowSurrogates = false);

// Appends the UTF-8 form of c (surrogates get their three-byte form).
void appendUtf8(std::string& out, char32_t c);

// Removes white space at both ends only.
std::string trimWhiteSpace(std::string_view s);

// True when s is empty or holds nothing but white space.
bool isBlank(std::string_view s);

// Replaces each byte that is not part of valid UTF-8 by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

}  // namespace korvanta
