/*
 * Picks the proxy for one URL from three environment values. proxyEnvironmentNow reads them.
 * chooseProxy takes the value for the URL's scheme and sends localhost, loopback addresses and
 * NO_PROXY matches direct. Otherwise it parses the value into a proxyChoice. excluded checks
 * NO_PROXY entries one at a time: "*", CIDR prefixes, IP literals and domain suffixes, each with
 * an optional port. Addresses are compared in parseIP's 16-byte form, where IPv4 is IPv4-mapped,
 * so an IPv4 prefix of n bits covers 96 + n bits.
 */
#include "service/http_proxy.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/texts.h"

namespace korvanta {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The first value that is set and not empty.
std::string firstSet(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const auto v = httpEnvironmentVariable(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

// net.SplitHostPort: "host:port" or "[v6]:port"; false when there is no port
// or the host holds a colon without brackets.
bool splitHostPort(std::string_view s, std::string& host, std::string& port) {
  // Bracketed form: the port must follow ']' directly. "[::1]:8080" gives host "::1" and port
  // "8080", while "[::1]" alone fails.
  if (!s.empty() && s[0] == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = std::string(s.substr(1, close - 1));
    port = std::string(s.substr(close + 2));
    return port.find(':') == std::string::npos;
  }
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  // A colon before the last one means an unbracketed IPv6 literal such as "::1", which has no port
  // to split off.
  if (s.substr(0, colon).find(':') != std::string_view::npos) return false;
  host = std::string(s.substr(0, colon));
  port = std::string(s.substr(colon + 1));
  return true;
}

bool isLoopback(const std::uint8_t ip[16]) {
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const std::uint8_t v6loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // For the IPv4-mapped layout that parseIP gives, any 127.x.x.x is loopback; among other
  // addresses only ::1 is.
  if (std::memcmp(ip, mapped, 12) == 0) return ip[12] == 127;
  return std::memcmp(ip, v6loop, 16) == 0;
}

// Compares the leading bits of two addresses a byte at a time. With bits 20, bytes 0 and 1 must
// match in full and byte 2 under mask 0xF0. A bits value of 0 always matches.
bool prefixMatches(const std::uint8_t a[16], const std::uint8_t b[16], int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const int take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// True when NO_PROXY says the host goes direct.
bool excluded(const std::string& noProxy, const std::string& host, const std::string& port) {
  std::uint8_t hostIP[16];
  const bool hostIsIP = parseIP(host, hostIP);
  std::size_t start = 0;
  // The <= lets the text after the last comma be read as an entry. An empty NO_PROXY yields one
  // empty entry, which is skipped.
  while (start <= noProxy.size()) {
    const std::size_t comma = std::min(noProxy.find(',', start), noProxy.size());
    const std::string entry = lower(trim(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // address/bits
    if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
      std::uint8_t net[16];
      const std::string addr = entry.substr(0, slash);
      const std::string bitsText = entry.substr(slash + 1);
      // A malformed CIDR entry is skipped, not reported. Allowing at most three digits keeps stoi
      // in range.
      if (!parseIP(addr, net) || bitsText.empty() || bitsText.size() > 3 ||
          bitsText.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const bool v4 = addr.find(':') == std::string::npos;
      const int bits = std::stoi(bitsText);
      if (bits > (v4 ? 32 : 128)) continue;
      if (hostIsIP && prefixMatches(net, hostIP, v4 ? 96 + bits : bits)) return true;
      continue;
    }
    std::string entryHost;
    std::string entryPort;
    // A host:port entry matches only that port. Anything splitHostPort refuses, such as a bare
    // name or an unbracketed IPv6 address, is taken whole as a host with no port.
    if (splitHostPort(entry, entryHost, entryPort)) {
      if (entryHost.empty()) continue;
    } else {
      entryHost = entry;
      entryPort.clear();
    }
    const bool portOK = entryPort.empty() || entryPort == port;
    std::uint8_t entryIP[16];
    if (parseIP(entryHost, entryIP)) {
      if (hostIsIP && std::memcmp(entryIP, hostIP, 16) == 0 && portOK) return true;
      continue;
    }
    // "example.com" covers itself and its subdomains, ".example.com" and
    // "*.example.com" only the subdomains.
    if (entryHost.rfind("*.", 0) == 0) entryHost.erase(0, 1);
    const bool matchSelf = entryHost[0] != '.';
    if (matchSelf) entryHost.insert(0, 1, '.');
    const bool suffix = host.size() >= entryHost.size() &&
                        host.compare(host.size() - entryHost.size(), entryHost.size(), entryHost) == 0;
    if ((suffix || (matchSelf && host == entryHost.substr(1))) && portOK) return true;
  }
  return false;
}

// Decodes %XX escapes. A '%' without two hex digits after it is kept as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads a proxy value: a URL, or host[:port] taken as http://host[:port].
// Nothing for a value that is not a usable address.
error parseProxyValue(const std::string& value, std::optional<proxyChoice>& out) {
  out.reset();
  std::string scheme = "http";
  std::string_view rest = value;
  // Only http goes on. https, socks5 and socks5h are errors. Any other scheme leaves out empty, so
  // the value is ignored.
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string given = lower(rest.substr(0, sep));
    if (given == "https" || given == "socks5" || given == "socks5h")
      return unsupportedProxyText(given);
    if (given != "http") return std::nullopt;
    rest.remove_prefix(sep + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  proxyChoice p;
  // The last '@' ends the user information, and the first ':' within it splits user from password.
  // With no ':' the password stays empty.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const std::size_t colon = info.find(':');
    p.user = percentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percentDecode(info.substr(colon + 1));
    p.hasCredentials = true;
    authority.remove_prefix(at + 1);
  }
  std::string host;
  std::string port;
  // Without a port the whole authority is the host, with any IPv6 brackets removed, and the port
  // defaults to 80.
  if (!splitHostPort(authority, host, port)) {
    host = std::string(authority);
    port.clear();
    if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  host = lower(host);
  std::uint8_t ip[16];
  // After lower-casing, the host must be an IP literal or use only letters, digits and "-._~".
  const bool hostOK = !host.empty() && (parseIP(host, ip) || host.find_first_not_of(
                                                                  "abcdefghijklmnopqrstuvwxyz0123456789-._~") ==
                                                                  std::string::npos);
  if (!hostOK) return std::nullopt;
  unsigned long portNumber = 80;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    portNumber = std::stoul(port);
    if (portNumber == 0 || portNumber > 65535) return std::nullopt;
  }
  p.host = host;
  p.port = static_cast<std::uint16_t>(portNumber);
  out = std::move(p);
  return std::nullopt;
}

}  // namespace

std::string proxyChoice::address() const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string out;
  if (v6) out.append("[").append(host).append("]");
  else out.append(host);
  return out.append(":").append(std::to_string(port));
}

proxyEnvironment proxyEnvironmentNow() {
  return {firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

error chooseProxy(const httpURL& url, const proxyEnvironment& env, std::optional<proxyChoice>& out) {
  out.reset();
  // https URLs use the HTTPS value and every other scheme the HTTP value. An empty value means
  // direct.
  const std::string& value = url.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (value.empty()) return std::nullopt;
  if (url.host == "localhost") return std::nullopt;
  std::uint8_t ip[16];
  if (parseIP(url.host, ip) && isLoopback(ip)) return std::nullopt;
  // The port is compared as decimal text, the same form a NO_PROXY entry carries after its colon.
  if (excluded(env.noProxy, url.host, std::to_string(url.port))) return std::nullopt;
  return parseProxyValue(value, out);
}

}  // namespace korvanta
