#include "core/utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvanta {
namespace {

using namespace std::string_literals;

std::wstring asWide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

// One table for both NUL rules and for the wchar_t form the *W calls get: the
// rules differ only where a NUL is involved.
TEST(Utf16, EncodesUtf8UnderBothNulRules) {
  struct row {
    std::string in;
    std::u16string out;       // nulRule::kept and utf8ToWide
    bool windowTextHasForm;   // false: nulRule::windowText gives nothing
  };
  const row rows[] = {
      {"", u"", true},
      {"a", u"a", true},
      {"ä", u"\u00E4", true},                              // two bytes, one unit
      {"…", u"\u2026", true},
      {"😀", u"\xD83D\xDE00", true},                        // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},         // U+10FFFF
      {"\xED\xA0\x80", u"\xD800", true},                   // lone high surrogate kept as one unit
      {"\xED\xBF\xBF", u"\xDFFF", true},                   // lone low surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00", true}, // two encoded halves make a pair again
      {"\xFF", u"\uFFFD", true},                           // invalid byte
      {"a\xC3", u"a\uFFFD", true},                         // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD", true},                 // overlong: one U+FFFD per byte
      {"\xE2\x82", u"\uFFFD\uFFFD", true},                 // truncated three-byte sequence
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},  // above U+10FFFF
      {"x\x80y", u"x\uFFFDy", true},                       // stray continuation byte
      {"a\0b"s, u"a\0b"s, false},                          // NUL inside
      {"\0"s, u"\0"s, false},
      {"abc\0"s, u"abc\0"s, false},                        // NUL at the end
      {"\xFF\0\xED\xA0\x80"s, u"\uFFFD\0\xD800"s, false},  // NUL between an invalid byte and a surrogate
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.in));
    const std::optional<std::u16string> kept = utf8ToUtf16(r.in, nulRule::kept);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, r.out);
    EXPECT_EQ(utf8ToWide(r.in), asWide(r.out));

    const std::optional<std::u16string> window = utf8ToUtf16(r.in, nulRule::windowText);
    EXPECT_EQ(window.has_value(), r.windowTextHasForm);
    if (window) {
      EXPECT_EQ(*window, r.out);
    }
    const u16 call(r.in);
    EXPECT_EQ(call.get() != nullptr, r.windowTextHasForm);
    if (call.get() != nullptr) {
      EXPECT_EQ(std::u16string(call.get()), r.out);  // and NUL-terminated
    }
  }
}

TEST(Utf16, DecodesToUtf8UnderBothNulRules) {
  struct row {
    std::u16string in;
    std::string kept;        // nulRule::kept and wideToUtf8
    std::string windowText;  // ends at the first NUL unit
  };
  const row rows[] = {
      {u"", "", ""},
      {u"\u00E4\u20AC\xD83D\xDE00", "ä€😀", "ä€😀"},  // 2, 3 and 4 bytes
      {u"\xD800", "\xED\xA0\x80", "\xED\xA0\x80"},      // unpaired high surrogate
      {u"\xDC00x", "\xED\xB0\x80x", "\xED\xB0\x80x"},    // unpaired low surrogate
      {u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},  // wrong order: two lone units
      {u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD😀", "\xED\xA0\xBD😀"},                // lone high, then a pair
      {u"\xD83D", "\xED\xA0\xBD", "\xED\xA0\xBD"},      // high surrogate as the last unit
      {u"\uFFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {u"ab\0cd"s, "ab\0cd"s, "ab"},
      {u"\0"s, "\0"s, ""},
      {u"\xD800\0\xDC00"s, "\xED\xA0\x80\0\xED\xB0\x80"s, "\xED\xA0\x80"},  // a NUL parts a would-be pair
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.kept));
    EXPECT_EQ(utf16ToUtf8(r.in, nulRule::kept), r.kept);
    EXPECT_EQ(wideToUtf8(asWide(r.in)), r.kept);
    EXPECT_EQ(utf16ToUtf8(r.in, nulRule::windowText), r.windowText);
  }
}

TEST(Utf16, RoundTripKeepsLoneSurrogatesAndNul) {
  const std::string texts[] = {"Korvanta – Windows Connector", "\xED\xA0\x80", "Jürgen 😀", "C:\\a\0b"s};
  for (const auto& t : texts) {
    EXPECT_EQ(wideToUtf8(utf8ToWide(t)), t);
    EXPECT_EQ(utf16ToUtf8(*utf8ToUtf16(t, nulRule::kept), nulRule::kept), t);
  }
}

}  // namespace
}  // namespace korvanta
