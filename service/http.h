#pragma once
// One HTTP exchange: a request goes out, redirects are followed by our own
// policy, and the final reply's status, headers and body reach a sink. The
// same portable code drives both backends (libcurl in the Linux build, WinHTTP
// in the Windows build), which only move bytes; redirects, proxy choice, the
// whole-exchange deadline, gzip and the short-body check live here once.
// Any thread; no state between calls.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvanta {

using httpHeaders = std::vector<std::pair<std::string, std::string>>;

// Kept in step with the project version.
inline constexpr const char* httpUserAgent = "Korvanta-Setup/0.9.0";
inline constexpr int httpMaxRedirects = 10;

// The first header of that name (letter case ignored), or null.
const std::string* findHeader(const httpHeaders& headers, std::string_view name);

struct httpRequest {
  std::string method = "GET";
  std::string url;      // absolute http or https URL, UTF-8
  httpHeaders headers;  // beyond User-Agent and Accept-Encoding, which are always ours
  std::string body;     // sent with its Content-Length when the method is not GET or HEAD
};

struct httpOptions {
  // The whole exchange: resolving, connecting, TLS, sending, every redirect,
  // the headers and every body read share it.
  std::chrono::milliseconds limit{0};
  // Refuses a first URL or redirect target that is not https.
  bool httpsOnly = false;
};

// Receives the final reply. Called on the exchange's helper thread, one call
// at a time, and never once httpExchange has returned.
class httpReplySink {
 public:
  virtual ~httpReplySink() = default;
  // Status and headers of the final reply (a gzip body arrives decoded, so
  // Content-Encoding and Content-Length are removed then). Return false to
  // end the exchange without reading the body.
  virtual bool onHead(int status, const httpHeaders& headers) = 0;
  // The next piece of the body. Return false to stop reading; that is not an
  // error.
  virtual bool onBody(std::string_view piece) = 0;
};

struct httpResult {
  // 0 when no final reply arrived; then err is the transport's error. With a
  // status, err is the error that ended reading the body.
  int status = 0;
  error err;
};

// Returns at the latest when options.limit has passed, whatever the backend
// is doing then: the exchange runs on a helper thread that the caller leaves
// at the deadline (a time-out error; with the reply's status once its head
// had reached the sink). What the helper still does afterwards ends on its
// own and never touches the sink.
httpResult httpExchange(const httpRequest& request, const httpOptions& options, httpReplySink& sink);

// Helper threads of exchanges that still run, those whose caller has left
// at the deadline included.
int httpExchangesInFlight();

}  // namespace korvanta
