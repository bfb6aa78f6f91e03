#pragma once
// One JSON exchange with the Korvanta service: POSTs an object of texts and
// decodes the reply into a record. Never judges the HTTP status; the caller
// tells the cases apart. Any thread, several at once; no state between calls.
#include <chrono>
#include <string>
#include <variant>

#include "core/error.h"
#include "service/endpoints.h"
#include "service/json.h"

namespace korvanta {

struct postResult {
  int status = 0;  // 0 when no reply arrived
  error err;
};

// No target: the reply is read but not decoded.
using replyTarget = std::variant<std::monostate, pairStartResponse*, pairClaimResponse*>;

inline constexpr std::chrono::milliseconds postJSONLimit{12000};
// At most this many reply bytes (after gzip) are read and decoded.
inline constexpr std::size_t postJSONReplyCap = 65536;

// status 0 + the transport's error when no reply came (also a malformed URL
// and too many redirects); the reply's status + the read error when its body
// broke off; the status + invalidReplyText (core/texts.h) when the bytes
// read do not decode into the target. An empty body is not decoded and leaves the target as it
// was. The limit covers the whole exchange, redirects and body included.
postResult postJSON(const std::string& url, const jsonTextObject& body, replyTarget target = {},
                    std::chrono::milliseconds limit = postJSONLimit);

}  // namespace korvanta
