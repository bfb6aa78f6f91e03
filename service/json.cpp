/*
 * Writes objects of text members as compact JSON and reads the two pairing replies into their
 * records. encodeJSONObject sorts members through a map and escapes each key and value with
 * appendEscapedString. Each decodeJSON builds a table of fields that point into its record and
 * hands the table to jsonReader, a single-pass cursor over the bytes. In jsonReader, decodeInto
 * parses the top-level object, readTyped converts members that match a field, and skipValue walks
 * past all other members without recursion. Parsed values wait in a list and reach the record only
 * after the whole input has been checked, so a failure leaves the record as it was.
 */
#include "service/json.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

#include "core/text.h"
#include "core/texts.h"

namespace korvanta {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Appends s as a quoted JSON string. ASCII bytes are handled one at a time. Any byte from 0x80 up
// starts a UTF-8 sequence that decodeUtf8 checks, and a valid sequence is copied through
// unchanged.
void appendEscapedString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        // Escaped so that the text can sit inside HTML without harm.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += hexDigits[b >> 4];
            out += hexDigits[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    // start keeps the sequence's first byte, because decodeUtf8 advances pos past what it read and
    // the copy runs from start to pos.
    const std::size_t start = pos;
    const char32_t c = decodeUtf8(s, pos);
    if (c == invalidCodePoint) {
      out += "\\ufffd";  // decodeUtf8 moved on by exactly the one bad byte
    } else if (c == 0x2028) {
      out += "\\u2028";  // line and paragraph separators end a JavaScript line
    } else if (c == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
}

// ---- decoding ----

enum class fieldKind { boolean, text, integer };

// One member the reader may fill: key is the member name, and kind selects both how the value is
// parsed and which type target is cast to when the value is written.
struct field {
  const char* key;
  fieldKind kind;
  void* target;  // bool*, std::string* or std::int64_t* by kind
};

// Unicode simple case folding, applied to names whose folded forms are ASCII:
// besides the ASCII letters only KELVIN SIGN folds to 'k' and LATIN SMALL
// LETTER LONG S to 's'.
bool equalFoldKey(std::string_view name, std::string_view key) {
  // Each byte of key consumes one whole code point of name, so 'ORGID' matches 'orgId', and a name
  // that uses KELVIN SIGN in place of the K matches 'connectorKey'.
  std::size_t pos = 0;
  for (const char k : key) {
    if (pos >= name.size()) return false;
    const char32_t c = decodeUtf8(name, pos);
    const char lower = (k >= 'A' && k <= 'Z') ? static_cast<char>(k - 'A' + 'a') : k;
    char32_t folded = c;
    if (c >= 'A' && c <= 'Z') folded = c - 'A' + 'a';
    if (c == 0x212A) folded = 'k';
    if (c == 0x017F) folded = 's';
    if (folded != static_cast<unsigned char>(lower)) return false;
  }
  // Rejects names that still have code points after the whole key, such as 'okay' against 'ok'.
  return pos == name.size();
}

// Cursor over one input: s_ is the text and pos_ the index of the next unread byte. Every helper
// advances pos_ past what it accepts, and fail reports pos_ as the error position.
class jsonReader {
 public:
  explicit jsonReader(std::string_view s) : s_(s) {}

  // Decodes the whole input into the fields; fields are only written when
  // the input is valid as a whole.
  error decodeInto(field* fields, std::size_t count) {
    skipWhiteSpace();
    // A bare null is a complete reply that fills no field, but anything after it other than white
    // space still fails in finish.
    if (atLiteral("null")) {
      pos_ += 4;
      return finish();
    }
    if (!consume('{')) return fail(jsonObjectExpected);
    // Values are collected first and written only when everything is valid.
    struct pending {
      std::size_t index;
      std::optional<bool> boolean;
      std::string text;
      std::int64_t integer = 0;
    };
    // Kept in input order, so when a key occurs twice the later value is written last and wins.
    std::vector<pending> values;
    skipWhiteSpace();
    if (!consume('}')) {
      for (;;) {
        skipWhiteSpace();
        std::string name;
        if (peek() != '"') return fail(jsonNameExpected);
        if (error e = readString(name)) return e;
        skipWhiteSpace();
        if (!consume(':')) return fail(jsonColonExpected);
        skipWhiteSpace();
        const field* match = nullptr;
        // Two passes: an exact match with any field beats a case-folded match, so a member named
        // exactly after one field is never taken by another field through folding.
        for (std::size_t i = 0; i < count && !match; ++i)
          if (name == fields[i].key) match = &fields[i];
        for (std::size_t i = 0; i < count && !match; ++i)
          if (equalFoldKey(name, fields[i].key)) match = &fields[i];
        if (!match) {
          // Unknown members are skipped whole, nested containers included; the depth of 1 counts
          // the reply object they sit in.
          if (error e = skipValue(1)) return e;
        } else if (atLiteral("null")) {
          pos_ += 4;
        } else {
          pending v{static_cast<std::size_t>(match - fields), std::nullopt, {}, 0};
          if (error e = readTyped(*match, v.boolean, v.text, v.integer)) return e;
          values.push_back(std::move(v));
        }
        skipWhiteSpace();
        if (consume(',')) continue;
        if (consume('}')) break;
        return fail(jsonCommaOrBraceExpected);
      }
    }
    // Trailing data is checked before any write, which keeps the write all-or-nothing.
    if (error e = finish()) return e;
    for (auto& v : values) {
      const field& f = fields[v.index];
      switch (f.kind) {
        // readTyped always sets boolean for this kind, so the optional is engaged here.
        case fieldKind::boolean: *static_cast<bool*>(f.target) = *v.boolean; break;
        case fieldKind::text: *static_cast<std::string*>(f.target) = std::move(v.text); break;
        case fieldKind::integer: *static_cast<std::int64_t*>(f.target) = v.integer; break;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  // Returns -1 past the end. That value equals no character and falls in no digit range, so
  // callers need no separate end check.
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  bool consume(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  // substr clamps at the end, so a literal cut short by the end of input simply does not match.
  bool atLiteral(std::string_view lit) const { return s_.substr(pos_, lit.size()) == lit; }
  void skipWhiteSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  error fail(const std::string& what) const {
    return invalidJsonText(pos_, what);
  }
  error finish() {
    skipWhiteSpace();
    if (pos_ != s_.size()) return fail(jsonTrailingData);
    return std::nullopt;
  }

  // Parses one value of the field's kind into the matching out-parameter; any other JSON type
  // fails with a message that names the key.
  error readTyped(const field& f, std::optional<bool>& boolean, std::string& text, std::int64_t& integer) {
    switch (f.kind) {
      case fieldKind::boolean:
        if (atLiteral("true")) {
          pos_ += 4;
          boolean = true;
          return std::nullopt;
        }
        if (atLiteral("false")) {
          pos_ += 5;
          boolean = false;
          return std::nullopt;
        }
        return fail(jsonNotBooleanText(f.key));
      case fieldKind::text:
        if (peek() != '"') return fail(jsonNotTextText(f.key));
        return readString(text);
      case fieldKind::integer: {
        const std::size_t start = pos_;
        if (error e = readNumber()) return e;
        // readNumber has accepted a full JSON number here, so token holds at least one digit after
        // an optional minus, and only digits when there is no fraction or exponent.
        const std::string_view token = s_.substr(start, pos_ - start);
        // Numbers with a fraction or an exponent are refused even when their value is whole, such
        // as 1.0 or 1e2.
        if (token.find_first_of(".eE") != std::string_view::npos)
          return fail(jsonNotIntegerText(f.key));
        const bool negative = token[0] == '-';
        // Accumulate towards the sign so that INT64_MIN fits.
        std::int64_t value = 0;
        for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
          const int d = token[i] - '0';
          if (!negative) {
            // Checked before multiplying: with value 922337203685477580, digit 7 passes and yields
            // INT64_MAX, while digit 8 fails because (max - 8) / 10 is 922337203685477579.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
              return fail(jsonOutOfRangeText(f.key));
            value = value * 10 + d;
          } else {
            // Division truncates toward zero: with value -922337203685477580, digit 8 passes
            // because (min + 8) / 10 equals value, and yields INT64_MIN; digit 9 fails. '-0' gives
            // 0.
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10)
              return fail(jsonOutOfRangeText(f.key));
            value = value * 10 - d;
          }
        }
        integer = value;
        return std::nullopt;
      }
    }
    return fail(jsonUnknownFieldKind);
  }

  static int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at pos_, or -1 when there are not four.
  long readHex4() {
    // pos_ moves only on success, so a failed read leaves the cursor at the digits.
    if (pos_ + 4 > s_.size()) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(static_cast<unsigned char>(s_[pos_ + i]));
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    pos_ += 4;
    return v;
  }

  // pos_ is at the opening quote; leaves pos_ after the closing one.
  error readString(std::string& out) {
    // Steps over the opening quote; out is cleared first, so a reused scratch string starts empty.
    ++pos_;
    out.clear();
    for (;;) {
      if (pos_ >= s_.size()) return fail(jsonUnterminatedText);
      const unsigned char b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return std::nullopt;
      }
      // Control bytes must be escaped inside JSON strings, so a raw one fails.
      if (b < 0x20) return fail(jsonControlCharacter);
      if (b >= 0x80) {
        const std::size_t start = pos_;
        // A valid multibyte sequence is copied as it is; an invalid one becomes the replacement
        // character, with pos_ already past it.
        if (decodeUtf8(s_, pos_) == invalidCodePoint)
          out += "\xEF\xBF\xBD";
        else
          out.append(s_.substr(start, pos_ - start));
        continue;
      }
      ++pos_;
      if (b != '\\') {
        out += static_cast<char>(b);
        continue;
      }
      if (pos_ >= s_.size()) return fail(jsonUnterminatedText);
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const long u = readHex4();
          if (u < 0) return fail(jsonInvalidUnicodeEscape);
          char32_t c = static_cast<char32_t>(u);
          if (c >= 0xD800 && c <= 0xDBFF) {
            // Join a high surrogate with a following low one; anything else
            // leaves it unpaired and it becomes U+FFFD on its own.
            const std::size_t save = pos_;
            long low = -1;
            if (atLiteral("\\u")) {
              pos_ += 2;
              low = readHex4();
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            } else {
              pos_ = save;
              c = 0xFFFD;
            }
          } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate with no high one before it is unpaired as well.
            c = 0xFFFD;
          }
          appendUtf8(out, c);
          break;
        }
        default:
          return fail(jsonInvalidEscape);
      }
    }
  }

  // Checks the JSON number syntax only: an optional minus, then 0 or a digit run that starts with
  // 1 to 9, an optional fraction and an optional exponent. In 01 it stops after the 0, and the
  // caller then meets the 1.
  error readNumber() {
    const std::size_t start = pos_;
    consume('-');
    if (consume('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      // Rewinds over a lone minus so the error points at the start of the value.
      pos_ = start;
      return fail(jsonInvalidValue);
    }
    if (consume('.')) {
      if (!(peek() >= '0' && peek() <= '9')) return fail(jsonDigitAfterPoint);
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) return fail(jsonDigitInExponent);
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    return std::nullopt;
  }

  // Skips one value of any kind without recursion; `depth` is the nesting the
  // value starts in (the reply object counts as 1).
  error skipValue(std::size_t depth) {
    // closers stacks the closing bracket each open container expects; the skip ends when the stack
    // is empty after a complete value.
    std::vector<char> closers;
    std::string scratch;
    for (;;) {
      // A value starts here.
      skipWhiteSpace();
      const int c = peek();
      bool opened = false;
      if (c == '{' || c == '[') {
        // depth + closers.size() + 1 is the nesting the new container would reach; with depth 1
        // and the limit of 10000, at most 9999 containers may be open inside the skipped member.
        if (depth + closers.size() + 1 > jsonMaxDepth) return fail(jsonTooDeep);
        ++pos_;
        closers.push_back(c == '{' ? '}' : ']');
        skipWhiteSpace();
        // An empty container closes at once and counts as a complete value.
        if (consume(closers.back())) {
          closers.pop_back();
        } else {
          opened = true;
        }
      } else if (c == '"') {
        if (error e = readString(scratch)) return e;
      } else if (atLiteral("true") || atLiteral("null")) {
        pos_ += 4;
      } else if (atLiteral("false")) {
        pos_ += 5;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (error e = readNumber()) return e;
      } else {
        return fail(jsonInvalidValue);
      }
      if (opened) {
        // Inside a non-empty object, the first member's name and colon come before its value.
        if (closers.back() == '}') {
          if (error e = readMemberName()) return e;
        }
        continue;
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        // Each pass either returns, moves on to the next element after a comma, or pops one
        // container, which completes a value in the container around it.
        if (closers.empty()) return std::nullopt;
        skipWhiteSpace();
        if (consume(',')) {
          if (closers.back() == '}')
            if (error e = readMemberName()) return e;
          break;
        }
        if (!consume(closers.back())) return fail(jsonCommaOrBracketExpected);
        closers.pop_back();
      }
    }
  }

  // Reads a member name and its colon; the name is discarded and only has to be a valid string.
  error readMemberName() {
    std::string scratch;
    skipWhiteSpace();
    if (peek() != '"') return fail(jsonNameExpected);
    if (error e = readString(scratch)) return e;
    skipWhiteSpace();
    if (!consume(':')) return fail(jsonColonExpected);
    return std::nullopt;
  }
};

}  // namespace

// Keys go through a map so that a repeated key keeps the last value given and members come out in
// key order. The views point into members, which outlive the map.
std::string encodeJSONObject(const jsonTextObject& members) {
  // std::map orders std::string keys by their bytes taken as unsigned.
  std::map<std::string, std::string_view> sorted;
  for (const auto& [key, value] : members) sorted[key] = value;
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : sorted) {
    if (!first) out += ',';
    first = false;
    appendEscapedString(out, key);
    out += ':';
    appendEscapedString(out, value);
  }
  out += '}';
  return out;
}

// Each entry points into out, and decodeInto writes through these pointers only after the whole
// reply has parsed.
error decodeJSON(std::string_view bytes, pairStartResponse& out) {
  field fields[] = {
      {"ok", fieldKind::boolean, &out.Ok},
      {"pairToken", fieldKind::text, &out.PairToken},
      {"deviceSecret", fieldKind::text, &out.DeviceSecret},
      {"verificationUrl", fieldKind::text, &out.VerificationURL},
      {"error", fieldKind::text, &out.Error},
  };
  return jsonReader(bytes).decodeInto(fields, std::size(fields));
}

// orgId is the only integer field; ok is the only boolean, and the rest are texts.
error decodeJSON(std::string_view bytes, pairClaimResponse& out) {
  field fields[] = {
      {"ok", fieldKind::boolean, &out.Ok},
      {"status", fieldKind::text, &out.Status},
      {"connectorKey", fieldKind::text, &out.ConnectorKey},
      {"syncUrl", fieldKind::text, &out.SyncURL},
      {"companyName", fieldKind::text, &out.CompanyName},
      {"orgId", fieldKind::integer, &out.OrgID},
      {"error", fieldKind::text, &out.Error},
  };
  return jsonReader(bytes).decodeInto(fields, std::size(fields));
}

}  // namespace korvanta
