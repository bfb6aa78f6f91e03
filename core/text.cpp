/*
 * Works on code points: decodeUtf8 reads one sequence at a time and is the one place that judges
 * validity, while trimWhiteSpace and sanitizeUtf8 walk a string with it and copy the original
 * bytes of each valid sequence. appendUtf8 goes the other way, from a code point to its bytes, and
 * isBlank is just trimWhiteSpace checked for emptiness.
 */
#include "core/text.h"

namespace korvanta {

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers U+2000 through U+200A, the run of fixed-width spaces the case list leaves out.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeUtf8(std::string_view s, std::size_t& pos, bool allowSurrogates) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only start an overlong two-byte form; F4 is the
  // highest lead byte that can still reach U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    ++pos;
    return invalidCodePoint;
  }
  // A lead byte too close to the end: E2 alone in a one-byte string needs 3 bytes, 0 + 3 > 1, so
  // it is rejected before any read past the end.
  if (pos + len > s.size()) {
    ++pos;
    return invalidCodePoint;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return invalidCodePoint;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and so counts as invalid.
  if (cp < min || cp > 0x10FFFF || (surrogate && !allowSurrogates)) {
    ++pos;
    return invalidCodePoint;
  }
  pos += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string trimWhiteSpace(std::string_view s) {
  // Find the first code point that is not white space and the end of the last
  // one; everything between stays untouched, invalid bytes included.
  std::size_t begin = s.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeUtf8(s, pos);
    if (c == invalidCodePoint || !isWhiteSpace(c)) {
      if (begin == s.size()) begin = start;
      end = pos;
    }
  }
  // Also covers the empty string, where begin starts at size 0 and end stays 0, and a text of
  // nothing but white space, where both keep their start values.
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

bool isBlank(std::string_view s) { return trimWhiteSpace(s).empty(); }

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeUtf8(s, pos);
    if (c == invalidCodePoint) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace korvanta
