#include "core/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanta {
namespace {

using namespace std::string_literals;

TEST(Utf16, EncodesUtf8) {
  struct row {
    std::string in;
    std::u16string out;
  };
  const row rows[] = {
      {"", u""},
      {"a", u"a"},
      {"\xC3\xA4", u"\u00E4"},                       // ä: two bytes, one unit
      {"\xE2\x80\xA6", u"\u2026"},                   // …
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},          // 😀 as a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // U+10FFFF
      {"\xED\xA0\x80", u"\xD800"},                   // lone high surrogate kept as one unit
      {"\xED\xBF\xBF", u"\xDFFF"},                   // lone low surrogate
      {"\xFF", u"\uFFFD"},                           // invalid byte
      {"a\xC3", u"a\uFFFD"},                         // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong: one U+FFFD per byte
      {"\xE2\x82", u"\uFFFD\uFFFD"},                 // truncated three-byte sequence
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"x\x80y", u"x\uFFFDy"},                       // stray continuation byte
  };
  for (const auto& r : rows) {
    const auto got = utf8ToUtf16(r.in);
    ASSERT_TRUE(got.has_value()) << testing::PrintToString(r.in);
    EXPECT_EQ(*got, r.out) << testing::PrintToString(r.in);
  }
}

TEST(Utf16, TextWithNulGivesNull) {
  EXPECT_FALSE(utf8ToUtf16("a\0b"s).has_value());
  EXPECT_FALSE(utf8ToUtf16("\0"s).has_value());
  EXPECT_EQ(u16("a\0b"s).get(), nullptr);
  EXPECT_EQ(u16("abc\0"s).get(), nullptr);
}

TEST(Utf16, U16IsNulTerminated) {
  const u16 empty("");
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.get()[0], u'\0');

  const u16 umlaut("\xC3\xA4");
  ASSERT_NE(umlaut.get(), nullptr);
  EXPECT_EQ(umlaut.get()[0], 0x00E4);
  EXPECT_EQ(umlaut.get()[1], u'\0');

  const u16 ellipsis("\xE2\x80\xA6");
  EXPECT_EQ(ellipsis.get()[0], 0x2026);
  EXPECT_EQ(ellipsis.get()[1], u'\0');

  const u16 invalid("\xFF");
  EXPECT_EQ(invalid.get()[0], 0xFFFD);
  EXPECT_EQ(invalid.get()[1], u'\0');
}

TEST(Utf16, DecodesToUtf8) {
  struct row {
    std::u16string in;
    std::string out;
  };
  const row rows[] = {
      {u"", ""},
      {u"\u00E4\u20AC\xD83D\xDE00", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {u"ab\0cd"s, "ab"},                               // stops at the first NUL
      {u"\xD800", "\xED\xA0\x80"},                      // unpaired high surrogate
      {u"\xDC00x", "\xED\xB0\x80x"},                    // unpaired low surrogate
      {u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},    // pair in the wrong order: two lone units
      {u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80"},  // lone high, then a pair
      {u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& r : rows) EXPECT_EQ(utf16ToUtf8(r.in), r.out) << testing::PrintToString(r.out);
}

TEST(Utf16, RoundTripKeepsLoneSurrogates) {
  const std::string texts[] = {"Korvanta \xE2\x80\x93 Windows Connector", "\xED\xA0\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"};
  for (const auto& t : texts) EXPECT_EQ(utf16ToUtf8(*utf8ToUtf16(t)), t);
}

}  // namespace
}  // namespace korvanta
