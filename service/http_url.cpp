/*
 * Parses absolute http and https URLs and resolves redirect locations against them. splitReference
 * cuts a reference into scheme, authority, path and query. parseURL checks the scheme and host,
 * reads the port and builds the escaped request target. resolveLocation merges a Location with the
 * base URL and builds absolute text, then runs that text back through parseURL, so both paths
 * share one set of checks. parseIP turns IP literals into 16 bytes.
 */
#include "service/http_url.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/texts.h"

namespace korvanta {

namespace {

struct uriParts {
  bool hasScheme = false;
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
};

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits a URI reference into its parts (RFC 3986, appendix B); a fragment is
// dropped, since it never goes over the wire.
uriParts splitReference(std::string_view s) {
  uriParts p;
  std::size_t i = 0;
  // A scheme is a letter, then letters, digits, '+', '-' or '.', ended by ':'. Without that colon,
  // as in "a/b", the text is read from its start as a path.
  if (!s.empty() && isAlpha(s[0])) {
    std::size_t j = 1;
    while (j < s.size() && (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) ++j;
    if (j < s.size() && s[j] == ':') {
      p.hasScheme = true;
      p.scheme = lower(s.substr(0, j));
      i = j + 1;
    }
  }
  if (s.substr(i, 2) == "//") {
    p.hasAuthority = true;
    const std::size_t end = s.find_first_of("/?#", i + 2);
    p.authority = std::string(s.substr(i + 2, end == std::string_view::npos ? std::string_view::npos : end - i - 2));
    i = end == std::string_view::npos ? s.size() : end;
  }
  const std::size_t pathEnd = std::min(s.find_first_of("?#", i), s.size());
  p.path = std::string(s.substr(i, pathEnd - i));
  i = pathEnd;
  if (i < s.size() && s[i] == '?') {
    p.hasQuery = true;
    const std::size_t end = std::min(s.find('#', i), s.size());
    p.query = std::string(s.substr(i + 1, end - i - 1));
  }
  return p;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string input(in);
  std::string output;
  // Removes the last segment of output together with its slash, or all of output when it holds no
  // slash.
  const auto dropLastSegment = [&] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each pass strips one prefix from input or moves one segment to output. For "/a/b/../c", "/a"
  // and "/b" move out, then "/../" drops "/b", and "/c" follows, giving "/a/c".
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0) {
      input.erase(0, 3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Moves the first segment, with its leading slash if it has one, up to the next slash.
      const std::size_t next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

bool hasControlCharacter(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Escapes what may not stand raw in a request target; existing escapes stay.
error escapeTarget(std::string_view s, std::string& out) {
  static const char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // An existing escape must be '%' plus two hex digits and is copied unchanged. A stray '%' is
    // an error rather than being turned into %25.
    if (b == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
        return std::string(invalidPercentEscapeText);
      out += s.substr(i, 3);
      i += 2;
    } else if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b)) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += static_cast<char>(b);
    }
  }
  return std::nullopt;
}

bool parseIPv4(std::string_view s, std::uint8_t out[4]) {
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    if (i >= s.size() || !isDigit(s[i])) return false;
    if (s[i] == '0' && i + 1 < s.size() && isDigit(s[i + 1])) return false;  // no leading zeros
    int v = 0;
    while (i < s.size() && isDigit(s[i])) {
      v = v * 10 + (s[i] - '0');
      if (v > 255) return false;
      ++i;
    }
    out[part++] = static_cast<std::uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

// Groups before "::" go to head and those after it go to tail. The zeros between them come from
// zero-filling the 16 bytes and writing tail from the end.
bool parseIPv6(std::string_view s, std::uint8_t out[16]) {
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::size_t i = 0;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  }
  std::uint8_t v4[4];
  bool haveV4 = false;
  while (i < s.size()) {
    auto& groups = compressed ? tail : head;
    // A trailing dotted IPv4 part.
    const std::size_t end = s.find(':', i);
    const std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // Only the last piece may be dotted IPv4, and it counts as two groups.
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (!parseIPv4(piece, v4)) return false;
      haveV4 = true;
      break;
    }
    if (piece.empty() || piece.size() > 4) return false;
    unsigned v = 0;
    for (const char c : piece) {
      const int h = hexValue(c);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<std::uint16_t>(v));
    if (end == std::string_view::npos) break;
    i = end + 1;
    if (i < s.size() && s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  const std::size_t groups = head.size() + tail.size() + (haveV4 ? 2 : 0);
  // With "::" at most seven groups may be written, so at least one is left for it to stand for;
  // without "::" there must be exactly eight. For "1::2", head is [1] and tail is [2], and tail
  // starts at byte 14.
  if (compressed ? groups > 7 : groups != 8) return false;
  std::memset(out, 0, 16);
  std::size_t pos = 0;
  for (const auto g : head) {
    out[pos++] = static_cast<std::uint8_t>(g >> 8);
    out[pos++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  pos = 16 - tail.size() * 2 - (haveV4 ? 4 : 0);
  for (const auto g : tail) {
    out[pos++] = static_cast<std::uint8_t>(g >> 8);
    out[pos++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  if (haveV4) std::memcpy(out + 12, v4, 4);
  return true;
}

bool validHostName(std::string_view h) {
  if (h.empty()) return false;
  for (const char c : h)
    if (!(isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  return true;
}

}  // namespace

bool parseIP(std::string_view text, std::uint8_t out[16]) {
  std::uint8_t v4[4];
  if (parseIPv4(text, v4)) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  return text.find(':') != std::string_view::npos && parseIPv6(text, out);
}

std::string httpURL::hostInURL() const {
  if (!ipv6()) return host;
  std::string out = "[";
  out.append(host).append("]");
  return out;
}

std::string httpURL::text() const {
  std::string out = scheme + "://" + hostInURL();
  const std::uint16_t defaultPort = scheme == "https" ? 443 : 80;
  if (port != defaultPort) out.append(":").append(std::to_string(port));
  return out + target;
}

error parseURL(std::string_view text, httpURL& out) {
  if (hasControlCharacter(text)) return std::string(controlCharacterInAddressText);
  const uriParts p = splitReference(text);
  if (!p.hasScheme) return notAbsoluteText(text);
  if (p.scheme != "http" && p.scheme != "https")
    return unsupportedSchemeText(p.scheme);
  if (!p.hasAuthority) return noHostText(text);
  httpURL u;
  u.scheme = p.scheme;
  // User information in the URL is not ours to send anywhere.
  std::string_view authority = p.authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view portText;
  bool hasPort = false;
  // A bracketed host must hold an IPv6 literal with a colon, and anything after ']' must start a
  // port, so "[::1]x" fails.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string(invalidHostText);
    u.host = lower(authority.substr(1, close - 1));
    std::uint8_t ip[16];
    if (u.host.find(':') == std::string::npos || !parseIPv6(u.host, ip)) return std::string(invalidHostText);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::string(invalidHostText);
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    // Without brackets the first colon starts the port, so an unbracketed IPv6 address fails the
    // host or the port check.
    const std::size_t colon = authority.find(':');
    u.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    if (!validHostName(u.host)) return invalidHostInText(text);
  }
  u.port = u.scheme == "https" ? 443 : 80;
  // An empty port after ':' keeps the default. The limit is checked before each digit is added, so
  // a long digit string fails before it can overflow.
  if (hasPort && !portText.empty()) {
    unsigned long port = 0;
    for (const char c : portText) {
      if (!isDigit(c) || port > 65535) return std::string(invalidPortText);
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return std::string(invalidPortText);
    u.port = static_cast<std::uint16_t>(port);
    u.explicitPort = true;
  }
  // The authority ends at '/', '?' or '#', so this path is empty or starts with '/'. An empty path
  // becomes "/", and the target always starts with '/'.
  std::string path = p.path.empty() ? "/" : p.path;
  if (error e = escapeTarget(path, u.target)) return e;
  if (p.hasQuery) {
    u.target += '?';
    if (error e = escapeTarget(p.query, u.target)) return e;
  }
  out = std::move(u);
  return std::nullopt;
}

error resolveLocation(const httpURL& base, std::string_view location, httpURL& out) {
  if (hasControlCharacter(location)) return std::string(controlCharacterInRedirectText);
  const uriParts r = splitReference(location);
  const std::size_t q = base.target.find('?');
  const std::string basePath = base.target.substr(0, q);
  const bool baseHasQuery = q != std::string::npos;
  const std::string baseQuery = baseHasQuery ? base.target.substr(q + 1) : std::string();

  std::string scheme = base.scheme;
  std::string authority = base.hostInURL();
  // The base port is carried over only when the base wrote it, so a default port stays implicit.
  if (base.explicitPort) authority.append(":").append(std::to_string(base.port));
  std::string path;
  bool hasQuery = r.hasQuery;
  std::string query = r.query;
  // A scheme or an authority in the location replaces everything after it. An empty path keeps the
  // base path, and also the base query if the location has no query of its own. An absolute path
  // replaces the base path, and a relative one is merged after the base path's last slash.
  if (r.hasScheme) {
    scheme = r.scheme;
    // A scheme without a "//" authority, as in "http:foo", is refused.
    if (!r.hasAuthority) return redirectWithoutHostText(location);
    authority = r.authority;
    path = removeDotSegments(r.path);
  } else if (r.hasAuthority) {
    authority = r.authority;
    path = removeDotSegments(r.path);
  } else if (r.path.empty()) {
    path = basePath;
    if (!r.hasQuery) {
      hasQuery = baseHasQuery;
      query = baseQuery;
    }
  } else if (r.path[0] == '/') {
    path = removeDotSegments(r.path);
  } else {
    const std::size_t slash = basePath.rfind('/');
    // Base path "/a/b/c" with location "../d" merges to "/a/b/../d", which reduces to "/a/d".
    path = removeDotSegments(basePath.substr(0, slash + 1) + r.path);
  }
  std::string text = scheme + "://" + authority + path;
  if (hasQuery) text.append("?").append(query);
  // Reparsing applies parseURL's checks, so a redirect to another scheme or to a bad port fails
  // here. The already escaped base parts pass escapeTarget unchanged.
  return parseURL(text, out);
}

}  // namespace korvanta
