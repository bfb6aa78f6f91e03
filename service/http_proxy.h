#pragma once
// Which proxy, if any, one request goes through. The environment decides, by
// the convention that Go's net/http follows: HTTPS_PROXY for https URLs,
// HTTP_PROXY for http URLs (upper case first, then lower case; an empty value
// counts as unset), NO_PROXY with host, domain, port, CIDR and "*" entries;
// localhost and loopback addresses never go through a proxy. Decided per URL,
// every redirect hop included; nothing comes from the system's own proxy
// settings.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "service/http_url.h"

namespace korvanta {

struct proxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

// An HTTP proxy; https URLs reach their server through a CONNECT tunnel.
struct proxyChoice {
  std::string host;  // lower case; IPv6 without brackets
  std::uint16_t port = 80;
  std::string user;  // from the proxy URL's user information, percent-decoded
  std::string password;
  bool hasCredentials = false;

  // host:port for the backends (brackets for IPv6).
  std::string address() const;
};

// The current values of the process environment.
proxyEnvironment proxyEnvironmentNow();

// Nothing when the URL goes direct. A proxy value that cannot be read as a URL
// is ignored, as Go does; one of a kind we cannot speak (https://, socks5://)
// is an error rather than a silent direct connection.
error chooseProxy(const httpURL& url, const proxyEnvironment& env, std::optional<proxyChoice>& out);

// One variable of the process environment as UTF-8 (platform part).
std::optional<std::string> httpEnvironmentVariable(const char* name);

}  // namespace korvanta
