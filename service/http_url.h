#pragma once
// Absolute http/https URLs as the exchange needs them: parsed once in portable
// code so that both backends get the same host, port and request target, and
// relative redirect locations are resolved the same way (RFC 3986).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvanta {

struct httpURL {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without brackets
  std::uint16_t port = 0;
  bool explicitPort = false;
  std::string target;  // path and query as sent: starts with '/', percent-escaped

  bool ipv6() const { return host.find(':') != std::string::npos; }
  // The host as it stands in a URL or a Host header (brackets for IPv6).
  std::string hostInURL() const;
  // scheme://host[:port]target, the port only when it is not the default.
  std::string text() const;
};

// Fails for anything but an absolute http or https URL with a host, a valid
// port and no control characters. Blanks and bytes beyond ASCII in the path
// and query are percent-escaped; a fragment is dropped.
error parseURL(std::string_view text, httpURL& out);

// A Location value, relative or absolute, taken against the URL it came from.
error resolveLocation(const httpURL& base, std::string_view location, httpURL& out);

// 16 bytes (IPv4 as IPv4-mapped IPv6), or false when text is no IP literal.
bool parseIP(std::string_view text, std::uint8_t out[16]);

}  // namespace korvanta
