#pragma once
// The JSON this program speaks: it writes objects whose members are texts
// (pairing requests, the setup configuration file) and reads the two pairing
// replies. Pure functions from bytes to bytes or records; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "service/endpoints.h"

namespace korvanta {

// Members of an object whose values are all texts, in any order.
using jsonTextObject = std::vector<std::pair<std::string, std::string>>;

// Compact form, members in ascending byte order of their keys. Inside keys and
// values: \" and \\, \b \t \n \f \r, other control characters as \u00xx (lower
// case hex), < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, every byte
// that is not part of valid UTF-8 as \ufffd; everything else (the slash and
// letters beyond ASCII included) as plain UTF-8. When a key occurs more than
// once the last member given wins, as it would in a map. Cannot fail.
std::string encodeJSONObject(const jsonTextObject& members);

// Nesting deeper than this fails to decode, so hostile input cannot exhaust
// the stack or the memory; it makes deeper but otherwise valid replies invalid.
inline constexpr std::size_t jsonMaxDepth = 10000;

// Decodes one reply. Valid input is one JSON value with only white space after
// it: an object, or a bare null that fills nothing. Members match the record's
// keys exactly first, otherwise without regard to letter case; other members
// are ignored; null or a missing member leaves a field untouched; the last of
// duplicate members wins. A value of the wrong JSON type makes the whole reply
// invalid ("ok" only true/false; "orgId" only an integer within int64; texts
// only strings). Invalid UTF-8 and unpaired surrogate escapes become U+FFFD.
// On failure `out` is left as it was and the error says what was wrong.
error decodeJSON(std::string_view bytes, pairStartResponse& out);
error decodeJSON(std::string_view bytes, pairClaimResponse& out);

}  // namespace korvanta
