/*
 * Tests the URL and proxy helpers with case tables. parseURL turns an absolute http or https URL
 * into normalised text() and a request target, or fails. resolveLocation applies a redirect
 * Location to a base URL. parseIP fills 16 bytes from an IPv4 or IPv6 literal. chooseProxy picks a
 * proxy address, a direct connection or an error, from a URL and a proxyEnvironment.
 */
#include <gtest/gtest.h>

#include "service/http_proxy.h"
#include "service/http_url.h"

namespace korvanta {
namespace {

struct urlCase {
  // in is parsed; target is the request target expected from u.target.
  const char* in;
  const char* text;  // nullptr: must fail
  const char* target;
};

TEST(HttpURL, ParsesAbsoluteHttpURLs) {
  // The scheme and host are lower-cased and a default port 443 is dropped, as in the second row.
  // An empty port, user info and a fragment are also dropped. Blanks, non-ASCII bytes, quotes and
  // angle brackets are percent-encoded, while existing escapes such as %2f stay unchanged. A
  // missing path becomes "/".
  const urlCase cases[] = {
      {"https://app.korvanta.de", "https://app.korvanta.de/", "/"},
      {"HTTPS://App.Korvanta.DE:443/a/b?c=d#frag", "https://app.korvanta.de/a/b?c=d", "/a/b?c=d"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "/x"},
      {"https://[::1]:8443/p", "https://[::1]:8443/p", "/p"},
      {"https://host:/p", "https://host/p", "/p"},
      {"https://user:pw@host/p", "https://host/p", "/p"},
      {"https://h/a b/ü?q=\"<>\"", "https://h/a%20b/%C3%BC?q=%22%3C%3E%22", "/a%20b/%C3%BC?q=%22%3C%3E%22"},
      {"https://h/%41%2f", "https://h/%41%2f", "/%41%2f"},
      {"https://h?q", "https://h/?q", "/?q"},
      {"ftp://h/x", nullptr, nullptr},
      {"/relative", nullptr, nullptr},
      {"https:///nohost", nullptr, nullptr},
      {"https://h:0/", nullptr, nullptr},
      {"https://h:65536/", nullptr, nullptr},
      {"https://h:12a/", nullptr, nullptr},
      {"https://h/%zz", nullptr, nullptr},
      {"https://h/a\nb", nullptr, nullptr},
      {"https://h\x7f/", nullptr, nullptr},
      {"https://bad host/", nullptr, nullptr},
      {"https://[::1/", nullptr, nullptr},
      {"https://[fe80::1%25eth0]/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    httpURL u;
    const error e = parseURL(c.in, u);
    if (!c.text) {
      EXPECT_TRUE(e) << c.in;
      continue;
    }
    ASSERT_FALSE(e) << c.in << ": " << *e;
    EXPECT_EQ(u.text(), c.text) << c.in;
    EXPECT_EQ(u.target, c.target) << c.in;
  }
}

TEST(HttpURL, ResolvesRedirectLocations) {
  httpURL base;
  ASSERT_FALSE(parseURL("https://h:8443/a/b/c?x=1", base));
  const std::pair<const char*, const char*> cases[] = {
      {"https://other/z", "https://other/z"},
      {"http://other:81", "http://other:81/"},
      {"//other/z?q", "https://other/z?q"},
      {"/root", "https://h:8443/root"},
      {"d", "https://h:8443/a/b/d"},
      {"./d", "https://h:8443/a/b/d"},
      {"../d", "https://h:8443/a/d"},
      {"../../../../d", "https://h:8443/d"},
      {"/a/./b/../c", "https://h:8443/a/c"},
      {"?y=2", "https://h:8443/a/b/c?y=2"},
      {"", "https://h:8443/a/b/c?x=1"},
      {"#f", "https://h:8443/a/b/c?x=1"},
      {"d e", "https://h:8443/a/b/d%20e"},
  };
  for (const auto& [location, expected] : cases) {
    httpURL u;
    const error e = resolveLocation(base, location, u);
    ASSERT_FALSE(e) << location << ": " << *e;
    EXPECT_EQ(u.text(), expected) << location;
  }
  httpURL u;
  // Only http and https targets are accepted, and "https:" with no host fails as well.
  EXPECT_TRUE(resolveLocation(base, "ftp://x/", u));
  EXPECT_TRUE(resolveLocation(base, "https:", u));
}

TEST(HttpURL, IPLiterals) {
  std::uint8_t ip[16];
  EXPECT_TRUE(parseIP("127.0.0.1", ip));
  EXPECT_EQ(ip[10], 0xFF);
  EXPECT_EQ(ip[12], 127);
  EXPECT_TRUE(parseIP("::1", ip));
  EXPECT_EQ(ip[15], 1);
  EXPECT_TRUE(parseIP("2001:db8::8:800:200c:417a", ip));
  EXPECT_TRUE(parseIP("::ffff:10.0.0.1", ip));
  EXPECT_EQ(ip[12], 10);
  EXPECT_TRUE(parseIP("1:2:3:4:5:6:7:8", ip));
  // The rejected literals are: three IPv4 parts, an octet over 255, a leading zero, five parts,
  // nine groups, two "::", a dangling colon at either end, a host name, the empty string and a
  // group of five hex digits.
  for (const char* bad : {"127.0.0", "256.0.0.1", "01.2.3.4", "1.2.3.4.5", "1:2:3:4:5:6:7:8:9", "1::2::3", ":1",
                          "1:", "example.com", "", "12345::"})
    EXPECT_FALSE(parseIP(bad, ip)) << bad;
}

struct proxyCase {
  const char* name;
  const char* url;
  // From the rows, the three members are the http proxy, the https proxy and the no-proxy list, in
  // that order.
  proxyEnvironment env;
  // The address is host and port, with port 80 filled in when the proxy URL names none.
  const char* expected;  // address of the proxy, "" for direct, nullptr for an error
};

TEST(HttpProxy, ChoosesByTheEnvironmentConvention) {
  const proxyCase cases[] = {
      {"nothing set", "https://x.example/", {}, ""},
      {"https proxy for https", "https://x.example/", {"", "http://p:3128", ""}, "p:3128"},
      {"http proxy not for https", "https://x.example/", {"http://p:3128", "", ""}, ""},
      {"http proxy for http", "http://x.example/", {"http://p:3128", "http://q:1", ""}, "p:3128"},
      {"no scheme means http", "https://x.example/", {"", "p.corp:8080", ""}, "p.corp:8080"},
      {"default port 80", "https://x.example/", {"", "http://p", ""}, "p:80"},
      {"IPv6 proxy", "https://x.example/", {"", "http://[::2]:9", ""}, "[::2]:9"},
      {"localhost direct", "https://localhost:1/", {"", "http://p:1", ""}, ""},
      {"LOCALHOST direct", "https://LOCALHOST/", {"", "http://p:1", ""}, ""},
      {"127.0.0.0/8 direct", "https://127.5.6.7/", {"", "http://p:1", ""}, ""},
      {"::1 direct", "https://[::1]/", {"", "http://p:1", ""}, ""},
      {"other IP proxied", "https://10.1.2.3/", {"", "http://p:1", ""}, "p:1"},
      {"star", "https://x.example/", {"", "http://p:1", "*"}, ""},
      {"domain covers itself", "https://example.com/", {"", "http://p:1", "example.com"}, ""},
      {"domain covers subdomains", "https://a.b.example.com/", {"", "http://p:1", "example.com"}, ""},
      {"no partial label match", "https://notexample.com/", {"", "http://p:1", "example.com"}, "p:1"},
      {"leading dot: subdomains only", "https://example.com/", {"", "http://p:1", ".example.com"}, "p:1"},
      {"leading dot matches sub", "https://a.example.com/", {"", "http://p:1", ".example.com"}, ""},
      {"star dot", "https://a.example.com/", {"", "http://p:1", "*.example.com"}, ""},
      {"case and blanks", "https://A.Example.COM/", {"", "http://p:1", " foo , EXAMPLE.com "}, ""},
      {"port must match", "https://example.com/", {"", "http://p:1", "example.com:8443"}, "p:1"},
      {"port matches", "https://example.com:8443/", {"", "http://p:1", "example.com:8443"}, ""},
      {"default port counts", "https://example.com/", {"", "http://p:1", "example.com:443"}, ""},
      {"IP entry", "https://10.0.0.1/", {"", "http://p:1", "10.0.0.1"}, ""},
      {"IP entry with port", "https://10.0.0.1:444/", {"", "http://p:1", "10.0.0.1:443"}, "p:1"},
      {"CIDR v4", "https://10.9.8.7/", {"", "http://p:1", "10.0.0.0/8"}, ""},
      {"CIDR v4 outside", "https://11.0.0.1/", {"", "http://p:1", "10.0.0.0/8"}, "p:1"},
      {"CIDR v6", "https://[2001:db8::5]/", {"", "http://p:1", "2001:db8::/32"}, ""},
      {"CIDR does not match names", "https://x.example/", {"", "http://p:1", "10.0.0.0/8"}, "p:1"},
      {"bogus proxy value ignored", "https://x.example/", {"", "http://bad host:1", ""}, ""},
      {"https proxy unsupported", "https://x.example/", {"", "https://p:1", ""}, nullptr},
      {"socks5 unsupported", "https://x.example/", {"", "socks5://p:1", ""}, nullptr},
      {"unsupported but excluded", "https://x.example/", {"", "socks5://p:1", "x.example"}, ""},
  };
  for (const auto& c : cases) {
    httpURL u;
    ASSERT_FALSE(parseURL(c.url, u)) << c.name;
    std::optional<proxyChoice> p;
    const error e = chooseProxy(u, c.env, p);
    if (!c.expected) {
      EXPECT_TRUE(e) << c.name;
      continue;
    }
    ASSERT_FALSE(e) << c.name << ": " << *e;
    // A missing choice means a direct connection, compared as the empty string.
    EXPECT_EQ(p ? p->address() : "", c.expected) << c.name;
  }
}

TEST(HttpProxy, CredentialsFromTheProxyURL) {
  httpURL u;
  ASSERT_FALSE(parseURL("https://x.example/", u));
  std::optional<proxyChoice> p;
  // The user info splits at its first colon, so the password keeps the second colon. Both parts
  // are percent-decoded, %40 giving "@".
  ASSERT_FALSE(chooseProxy(u, {"", "http://j%C3%BCrgen:p%40ss:w@p:8", ""}, p));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->hasCredentials);
  EXPECT_EQ(p->user, "jürgen");
  EXPECT_EQ(p->password, "p@ss:w");
  EXPECT_EQ(p->address(), "p:8");
}

}  // namespace
}  // namespace korvanta
