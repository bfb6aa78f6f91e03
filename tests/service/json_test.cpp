#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "service/json.h"

namespace korvanta {
namespace {

// One encoder case: name labels a failure, in is the object given to encodeJSONObject, and out is
// the exact expected text, byte for byte.
struct encodeCase {
  const char* name;
  jsonTextObject in;
  std::string out;
};

TEST(JSONEncode, CompactSortedEscaped) {
  const encodeCase cases[] = {
      {"empty object", {}, "{}"},
      {"claim keys come sorted", {{"pairToken", "p"}, {"deviceSecret", "s"}},
       R"({"deviceSecret":"s","pairToken":"p"})"},
      {"keys by bytes: upper case, lower case, then beyond ASCII",
       {{"ä", "3"}, {"a", "2"}, {"B", "1"}}, "{\"B\":\"1\",\"a\":\"2\",\"ä\":\"3\"}"},
      {"last duplicate wins", {{"k", "first"}, {"j", "x"}, {"k", "last"}}, R"({"j":"x","k":"last"})"},
      {"quote and backslash", {{"v", "a\"b\\c"}}, R"({"v":"a\"b\\c"})"},
      {"short escapes", {{"v", "\b\t\n\f\r"}}, R"({"v":"\b\t\n\f\r"})"},
      {"other controls in lower-case hex", {{"v", std::string("\x00\x01\x0b\x1f", 4)}},
       R"({"v":"\u0000\u0001\u000b\u001f"})"},
      {"DEL stays plain", {{"v", "\x7f"}}, "{\"v\":\"\x7f\"}"},
      {"HTML characters", {{"v", "<a href=\"x\">&</a>"}},
       R"({"v":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e"})"},
      {"line and paragraph separator", {{"v", "a\xE2\x80\xA8" "b\xE2\x80\xA9"}}, R"({"v":"a\u2028b\u2029"})"},
      {"slash, umlauts, emoji, U+FFFD plain",
       {{"v", "https://x/\xC3\xBC\xF0\x9F\x98\x80\xEF\xBF\xBD"}},
       "{\"v\":\"https://x/\xC3\xBC\xF0\x9F\x98\x80\xEF\xBF\xBD\"}"},
      {"invalid byte", {{"v", "a\xFF" "b"}}, R"({"v":"a\ufffdb"})"},
      {"truncated sequence: one escape per byte", {{"v", "\xE2\x82"}}, R"({"v":"\ufffd\ufffd"})"},
      {"encoded surrogate is invalid", {{"v", "\xED\xA0\x80"}}, R"({"v":"\ufffd\ufffd\ufffd"})"},
      {"overlong slash", {{"v", "\xC0\xAF"}}, R"({"v":"\ufffd\ufffd"})"},
      {"escaping applies to keys", {{"<k\n>", ""}}, R"({"\u003ck\n\u003e":""})"},
  };
  // EXPECT_EQ does not abort, so every row runs, and the attached name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(encodeJSONObject(c.in), c.out) << c.name;
}

// Every field set, so that a test sees which ones a reply touched.
pairClaimResponse presetClaim() { return {true, "S", "K", "U", "C", 7, "E"}; }

// Flattens all seven fields of a claim reply into one string, so one comparison checks them all
// and a mismatch prints every field; Ok prints as 1 or 0 and OrgID in decimal.
std::string show(const pairClaimResponse& r) {
  return "ok=" + std::to_string(r.Ok) + " status=" + r.Status + " key=" + r.ConnectorKey +
         " sync=" + r.SyncURL + " company=" + r.CompanyName + " org=" + std::to_string(r.OrgID) +
         " error=" + r.Error;
}

// valid says whether decodeJSON must return no error. For every invalid row, expected is the
// preset, so a rejected input must leave even the fields parsed before the error unchanged.
struct claimCase {
  const char* name;
  std::string in;
  bool valid;
  std::string expected;  // show() of the record after decoding into presetClaim()
};

// Rows before the blank line must decode; the rest must fail. Null, absent or unknown members
// leave fields alone. Names match ignoring case, including the Kelvin sign and long s rows. A
// later duplicate overrides an earlier one, but a later null does not clear it. ok accepts only
// true or false, and text fields accept only strings. orgId accepts only an integer within int64,
// with no fraction, exponent or leading zero.
TEST(JSONDecode, ClaimReplies) {
  // Computed once: the text of an untouched record, expected wherever a decode must change
  // nothing.
  const std::string preset = show(presetClaim());
  const claimCase cases[] = {
      {"full reply",
       R"({"ok":true,"status":"approved","connectorKey":"ck","syncUrl":"https://s","companyName":"Firma","orgId":42,"error":""})",
       true, "ok=1 status=approved key=ck sync=https://s company=Firma org=42 error="},
      {"bare null fills nothing", " null ", true, preset},
      {"empty object fills nothing", "{}", true, preset},
      {"null members leave fields", R"({"ok":null,"status":null,"orgId":null})", true, preset},
      {"white space everywhere", " \t\r\n{ \"ok\" : false ,\n\"orgId\"\t:\r-3 } \n", true,
       "ok=0 status=S key=K sync=U company=C org=-3 error=E"},
      {"unknown members of any shape ignored",
       R"({"x":{"a":[1,2.5e-3,{"b":null}],"c":"\u00fc"},"y":[],"z":true,"error":"e"})", true,
       "ok=1 status=S key=K sync=U company=C org=7 error=e"},
      {"letter case ignored", R"({"OK":false,"ORGID":5,"Status":"s"})", true,
       "ok=0 status=s key=K sync=U company=C org=5 error=E"},
      {"Kelvin sign and long s fold", "{\"o\xE2\x84\xAA\":false,\"\xC5\xBFtatus\":\"x\"}", true,
       "ok=0 status=x key=K sync=U company=C org=7 error=E"},
      {"a member differing in case is a duplicate too", R"({"status":"exact","STATUS":"upper"})", true,
       "ok=1 status=upper key=K sync=U company=C org=7 error=E"},
      {"last duplicate wins", R"({"status":"a","status":"b"})", true,
       "ok=1 status=b key=K sync=U company=C org=7 error=E"},
      {"null after a value keeps the value", R"({"status":"a","status":null})", true,
       "ok=1 status=a key=K sync=U company=C org=7 error=E"},
      {"escaped member name", R"({"\u0073tatus":"s"})", true,
       "ok=1 status=s key=K sync=U company=C org=7 error=E"},
      {"int64 bounds", R"({"orgId":-9223372036854775808})", true,
       "ok=1 status=S key=K sync=U company=C org=-9223372036854775808 error=E"},
      {"int64 max", R"({"orgId":9223372036854775807})", true,
       "ok=1 status=S key=K sync=U company=C org=9223372036854775807 error=E"},
      {"minus zero", R"({"orgId":-0})", true, "ok=1 status=S key=K sync=U company=C org=0 error=E"},

      {"empty input", "", false, preset},
      {"only white space", "  ", false, preset},
      {"array", "[]", false, preset},
      {"string", R"("x")", false, preset},
      {"number", "1", false, preset},
      {"two values", "{} {}", false, preset},
      {"trailing garbage", "{}x", false, preset},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, preset},
      {"trailing comma", R"({"ok":true,})", false, preset},
      {"single quotes", "{'ok':true}", false, preset},
      {"cut off", R"({"status":"appr)", false, preset},
      {"text for ok", R"({"ok":"true"})", false, preset},
      {"number for ok", R"({"ok":1})", false, preset},
      {"number for a text", R"({"status":1})", false, preset},
      {"object for a text", R"({"error":{}})", false, preset},
      {"quoted orgId", R"({"orgId":"42"})", false, preset},
      {"orgId with fraction", R"({"orgId":42.0})", false, preset},
      {"orgId with exponent", R"({"orgId":4e1})", false, preset},
      {"orgId above int64", R"({"orgId":9223372036854775808})", false, preset},
      {"orgId below int64", R"({"orgId":-9223372036854775809})", false, preset},
      {"leading zero", R"({"orgId":042})", false, preset},
      {"bad type anywhere spoils the valid members", R"({"status":"ok","ok":"yes"})", false, preset},
      {"raw control character in a text", "{\"status\":\"a\nb\"}", false, preset},
      {"unknown escape", R"({"status":"\x"})", false, preset},
      {"short unicode escape", R"({"status":"\u12"})", false, preset},
      {"syntax error inside an ignored member", R"({"x":[1,}],"ok":true})", false, preset},
      {"mismatched brackets in an ignored member", R"({"x":[1}})", false, preset},
      {"misspelt literal", R"({"x":nul})", false, preset},
  };
  for (const auto& c : cases) {
    // A fresh preset per row keeps one row's decode from leaking into the next row's expectation.
    pairClaimResponse r = presetClaim();
    const error e = decodeJSON(c.in, r);
    // An empty error means success; otherwise its message is appended to the failure output.
    EXPECT_EQ(!e.has_value(), c.valid) << c.name << (e ? ": " + *e : "");
    EXPECT_EQ(show(r), c.expected) << c.name;
  }
}

// The same decodeJSON fills a start reply, whose record has no orgId member, so a string there is
// skipped as unknown instead of being a type error as in a claim reply.
TEST(JSONDecode, StartReplyFields) {
  pairStartResponse r;
  ASSERT_FALSE(decodeJSON(
      R"({"ok":true,"pairToken":"pt","deviceSecret":"ds","verificationUrl":"https://v/x?a=1&b=2","error":"","orgId":"ignored here"})",
      r));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.PairToken, "pt");
  EXPECT_EQ(r.DeviceSecret, "ds");
  EXPECT_EQ(r.VerificationURL, "https://v/x?a=1&b=2");
  EXPECT_EQ(r.Error, "");

  pairStartResponse bad;
  // A returned error tests true, so this asserts that a boolean for the string field pairToken
  // fails.
  EXPECT_TRUE(decodeJSON(R"({"pairToken":true})", bad));
}

// json is a whole JSON string literal, quotes included, and text is the bytes expected in Error
// afterwards.
struct textCase {
  const char* name;
  std::string json;  // the value of "error"
  std::string text;
};

TEST(JSONDecode, TextEscapesAndUTF8) {
  const textCase cases[] = {
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escapes, either case", R"("\u00fc\u00FC\u20ac")", "üü€"},
      {"surrogate pair joined", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("a\ud83db")", "a\xEF\xBF\xBD" "b"},
      {"high surrogate then a plain escape", R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {"lone low surrogate", R"("\ude00")", "\xEF\xBF\xBD"},
      {"two high surrogates", R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw UTF-8 kept", "\"Jürgen \xF0\x9F\x98\x80\"", "Jürgen \xF0\x9F\x98\x80"},
      {"invalid byte", "\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"truncated sequence", "\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"raw encoded surrogate", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"DEL allowed raw", "\"\x7f\"", "\x7f"},
  };
  for (const auto& c : cases) {
    pairStartResponse r;
    // Wrapping the value as the only member leaves string decoding as the only thing under test.
    const error e = decodeJSON("{\"error\":" + c.json + "}", r);
    EXPECT_FALSE(e) << c.name << ": " << e.value_or("");
    EXPECT_EQ(r.Error, c.text) << c.name;
  }
}

// jsonMaxDepth counts the reply object as one level. nested(jsonMaxDepth - 1) therefore reaches
// exactly the limit and must still decode, including the member after the deep one. One bracket
// more must fail.
TEST(JSONDecode, NestingIsBoundedWithoutRecursion) {
  // The reply object is level 1, so an ignored member may nest 9,999 more.
  const auto nested = [](std::size_t levels) {
    // For example, levels 2 gives {"x":[[]],"status":"deep"}: the same count of opening and
    // closing brackets, followed by a member that shows the parse went on.
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"status\":\"deep\"}";
  };
  pairClaimResponse r;
  EXPECT_FALSE(decodeJSON(nested(jsonMaxDepth - 1), r));
  EXPECT_EQ(r.Status, "deep");
  EXPECT_TRUE(decodeJSON(nested(jsonMaxDepth), r));
  // Far beyond the limit, and unclosed: fails fast instead of overflowing.
  EXPECT_TRUE(decodeJSON("{\"x\":" + std::string(1000000, '['), r));
  // Under JSON grammar, a second { right after { is already invalid, because a member name or }
  // must follow.
  EXPECT_TRUE(decodeJSON("{\"x\":" + std::string(1000000, '{'), r));
}

TEST(JSONRoundTrip, EncodedTextsDecodeToTheirValidUTF8Form) {
  const std::string texts[] = {
      "",
      "plain",
      "\"\\/<>&\b\f\n\r\t",
      std::string("\x00\x01\x1f\x7f", 4),
      "\xE2\x80\xA8\xE2\x80\xA9 Jürgen \xF0\x9F\x98\x80",
      "bad \xFF\xE2\x82 bytes \xED\xA0\x80",
  };
  for (const auto& t : texts) {
    pairClaimResponse r;
    // ASSERT stops the test at the first text whose encoded form does not decode, since the checks
    // after it would read unfilled fields.
    ASSERT_FALSE(decodeJSON(encodeJSONObject({{"companyName", t}, {"status", t}}), r));
    // Invalid bytes come back as U+FFFD, one per byte.
    EXPECT_EQ(r.CompanyName, sanitizeUtf8(t));
    EXPECT_EQ(r.Status, r.CompanyName);
  }
}

}  // namespace
}  // namespace korvanta
