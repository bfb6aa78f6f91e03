#pragma once
// What a backend does: one request to one URL, through the given proxy or
// none, with nothing of its own (no redirects, no cookies, no decompression,
// no proxy of its own choosing), each blocking step given the time left until
// the deadline as far as the backend can. It runs on the exchange's helper
// thread, which the caller leaves at the deadline in any case.
// http_curl.cpp (Linux build) and http_winhttp.cpp (Windows build).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"
#include "service/http.h"
#include "service/http_proxy.h"
#include "service/http_url.h"

namespace korvanta {

struct httpHop {
  std::string method;
  httpURL url;
  httpHeaders headers;  // complete, User-Agent included; no Content-Length
  bool hasBody = false;
  std::string body;
  std::optional<proxyChoice> proxy;
  std::chrono::steady_clock::time_point deadline;
};

class httpHopSink {
 public:
  virtual ~httpHopSink() = default;
  // The reply head (informational 1xx replies are skipped). Return false to
  // end the hop without reading the body.
  virtual bool onHead(int status, httpHeaders headers) = 0;
  // Raw body bytes as they arrive (chunked framing removed). False stops.
  virtual bool onData(const char* data, std::size_t len) = 0;
};

struct httpHopResult {
  bool gotHead = false;  // onHead was called
  // The transport's error; none when the body ended or the sink stopped.
  error err;
};

httpHopResult performHop(const httpHop& hop, httpHopSink& sink);

// Milliseconds left until the deadline, at least 1: both backends read 0 as
// "no limit".
long remainingMillis(std::chrono::steady_clock::time_point deadline);

}  // namespace korvanta
