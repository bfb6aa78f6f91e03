/*
 * Checks the UTF-8 text helpers. trimWhiteSpace strips Unicode white space at both ends only, and
 * isBlank is true only for text made entirely of such white space. sanitizeUtf8 swaps each invalid
 * byte for one replacement sequence and keeps valid sequences. decodeUtf8 advances the position by
 * a whole sequence when it accepts one and by a single byte when it rejects one, and it accepts
 * encoded surrogates only when asked.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace korvanta {
namespace {

struct trimCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // Invalid or truncated bytes are neither removed nor treated as white space, so trimming stops
  // at them. Zero-width space and the byte order mark stay, because they are not white space.
  const trimCase cases[] = {
      {"empty", "", ""},
      {"ascii blanks", "  db1 \t\r\n", "db1"},
      {"vertical tab and form feed", "\v\fx\v\f", "x"},
      {"no-break space ends", "\xC2\xA0srv\xC2\xA0", "srv"},
      {"no-break space inside stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"next line U+0085", "\xC2\x85x\xC2\x85", "x"},
      {"ogham U+1680", "\xE1\x9A\x80x", "x"},
      {"en quad .. hair space", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\x85", "x"},
      {"line/para separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"narrow nbsp, math space, ideographic", "\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},
      {"only white space", " \xC2\xA0\xE3\x80\x80\t", ""},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"BOM is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"invalid byte is kept and not trimmed", " \xFF ", "\xFF"},
      {"lone continuation byte of a space", "\xA0x", "\xA0x"},
      {"truncated nbsp", "x\xC2", "x\xC2"},
      {"umlauts", " Jürgen Müller ", "Jürgen Müller"},
  };
  // Each case name is printed with its failure, so a wrong row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.out) << c.name;
}

TEST(TextTrim, BlankMeansOnlyWhiteSpace) {
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \t\xC2\xA0"));
  EXPECT_FALSE(isBlank(" . "));
  // An invalid byte is not blank, which matches trimWhiteSpace keeping it.
  EXPECT_FALSE(isBlank("\xFF"));
}

TEST(TextUtf8, SanitizeReplacesEachInvalidByte) {
  // The replacement is per byte, not per malformed sequence: the two bytes of the overlong form
  // below give two replacements.
  EXPECT_EQ(sanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(sanitizeUtf8("\xC3"), "\xEF\xBF\xBD");
  // An encoded surrogate is three invalid bytes.
  EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Overlong forms are invalid.
  EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A valid four-byte sequence passes through unchanged.
  EXPECT_EQ(sanitizeUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(TextUtf8, DecodeAllowsSurrogatesOnlyWhenAsked) {
  std::size_t pos = 0;
  // With surrogates allowed, the three-byte encoded surrogate decodes to 0xD800, and pos moves
  // past all three bytes.
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80", pos, true), 0xD800u);
  EXPECT_EQ(pos, 3u);
  pos = 0;
  // With surrogates refused, the result is invalidCodePoint and pos moves only one byte. This is
  // why sanitizeUtf8 gives three replacements for the same input.
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80", pos, false), invalidCodePoint);
  EXPECT_EQ(pos, 1u);
}

}  // namespace
}  // namespace korvanta
