// The JSON codec on hostile bytes: decoding never crashes, stays within the
// nesting bound and yields only valid UTF-8; encoding any texts gives the
// escaped byte form, which decodes back to those texts (invalid bytes as
// U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "service/json.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool validUtf8(std::string_view s) { return korvanta::sanitizeUtf8(s) == s; }

// The encoder's output: only printable ASCII and valid UTF-8, nothing an HTML
// page or a JavaScript line could take for markup or a line end.
void checkEncoded(const std::string& json) {
  check(validUtf8(json));
  for (const char c : json) {
    const auto b = static_cast<unsigned char>(c);
    check(b >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  check(json.find("\xE2\x80\xA8") == std::string::npos && json.find("\xE2\x80\xA9") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  korvanta::pairStartResponse start;
  if (!korvanta::decodeJSON(in, start)) {
    for (const auto* t : {&start.PairToken, &start.DeviceSecret, &start.VerificationURL, &start.Error})
      check(validUtf8(*t));
  }
  korvanta::pairClaimResponse claim;
  if (!korvanta::decodeJSON(in, claim)) {
    for (const auto* t : {&claim.Status, &claim.ConnectorKey, &claim.SyncURL, &claim.CompanyName, &claim.Error})
      check(validUtf8(*t));
  }

  // The input, cut at NUL bytes, as the texts of an object: four known
  // members and one other whose name never matches a field.
  std::vector<std::string> texts(5);
  std::size_t field = 0;
  for (const char c : in) {
    if (c == '\0' && field + 1 < texts.size()) {
      ++field;
      continue;
    }
    texts[field] += c;
  }
  const std::string encoded = korvanta::encodeJSONObject({{"x" + texts[4], texts[0]},
                                                          {"error", texts[3]},
                                                          {"pairToken", texts[0]},
                                                          {"deviceSecret", texts[1]},
                                                          {"verificationUrl", texts[2]}});
  checkEncoded(encoded);
  korvanta::pairStartResponse back;
  check(!korvanta::decodeJSON(encoded, back));
  check(back.PairToken == korvanta::sanitizeUtf8(texts[0]));
  check(back.DeviceSecret == korvanta::sanitizeUtf8(texts[1]));
  check(back.VerificationURL == korvanta::sanitizeUtf8(texts[2]));
  check(back.Error == korvanta::sanitizeUtf8(texts[3]));
  check(!back.Ok);
  return 0;
}
