// The exchange cases of postJSON and downloadFile against the loopback test
// server. The same source runs natively (libcurl) and under Wine (WinHTTP),
// so every case here holds for both backends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "install/download.h"
#include "service/http.h"
#include "service/post_json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_server.h"
#include "tests/support/wine.h"

namespace korvanta {
namespace {

using namespace std::chrono_literals;
using testing::scopedEnv;
using testing::scriptedReply;
using testing::testServer;

// No proxy from the machine that runs the tests.
struct noProxyEnvironment {
  // Each member sets one proxy variable to std::nullopt, upper and lower case alike, for the
  // fixture's lifetime. Settings on the machine running the tests then cannot route the loopback
  // requests.
  scopedEnv a{"HTTPS_PROXY", std::nullopt}, b{"https_proxy", std::nullopt}, c{"HTTP_PROXY", std::nullopt},
      d{"http_proxy", std::nullopt}, e{"NO_PROXY", std::nullopt}, f{"no_proxy", std::nullopt};
};

// env is declared before server, so the proxy variables are cleared before the server is built. A
// failed start ends the test in SetUp through ASSERT_TRUE.
class HttpCases : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  // path is expected to begin with "/", since it is appended straight to the server's base URL.
  std::string url(const std::string& path) const { return server.baseURL() + path; }

  noProxyEnvironment env;
  testServer server;
};

// Fills the record with values no scripted reply sets. A case can then tell a record postJSON left
// alone ("untouched") from one it decoded into.
pairClaimResponse presetClaim() {
  pairClaimResponse r;
  r.Status = "untouched";
  r.OrgID = 7;
  return r;
}

// Uses the steady clock, so changes to the wall clock cannot skew the timing bounds.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- what the service receives ----

TEST_F(HttpCases, PostSendsSortedCompactJSONWithLengthAndOurHeaders) {
  server.script("/api/public/connector-pair/claim",
                scriptedReply::json(202, R"({"ok":false,"status":"pending"})"));
  pairClaimResponse reply;
  // pairToken is passed first but the expected body starts with deviceSecret, so postJSON must
  // sort the keys and write no blanks.
  const postResult r = postJSON(url("/api/public/connector-pair/claim"),
                                {{"pairToken", "p"}, {"deviceSecret", "s"}}, &reply);
  EXPECT_EQ(r.status, 202);
  EXPECT_FALSE(r.err) << *r.err;
  EXPECT_EQ(reply.Status, "pending");

  const auto sent = server.requests("/api/public/connector-pair/claim");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].overTLS);
  EXPECT_EQ(sent[0].body, R"({"deviceSecret":"s","pairToken":"p"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // 36 is the byte length of the compact body {"deviceSecret":"s","pairToken":"p"}, which is sent
  // with a fixed length rather than in chunks.
  EXPECT_EQ(sent[0].header("Content-Length"), "36");
  EXPECT_EQ(sent[0].header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(sent[0].header("User-Agent"), "Korvanta-Setup/0.9.0");
  EXPECT_EQ(sent[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(sent[0].header("Cookie"), std::nullopt);
}

TEST_F(HttpCases, NoCookiesAreKeptAcrossRequestsOrRedirects) {
  // /a sets a cookie and redirects to /b, which sets another. Two posts therefore make four
  // requests.
  scriptedReply withCookie = scriptedReply::redirect(302, "/b");
  withCookie.headers.push_back({"Set-Cookie", "session=abc; Path=/"});
  server.script("/a", withCookie);
  scriptedReply second = scriptedReply::json(200, "{}");
  second.headers.push_back({"Set-Cookie", "other=1; Path=/"});
  server.script("/b", second);
  EXPECT_EQ(postJSON(url("/a"), {}).status, 200);
  EXPECT_EQ(postJSON(url("/a"), {}).status, 200);
  // Every request, redirect hops included, must arrive without a Cookie header, so no cookie
  // survives a hop or a second call.
  for (const auto& req : server.requests()) EXPECT_EQ(req.header("Cookie"), std::nullopt) << req.target;
}

// ---- postJSON replies ----

struct postCase {
  const char* name;
  scriptedReply reply;
  int status;
  // The empty string stands for a read or transport failure, which the loop below tells apart from
  // the decode-error text.
  const char* err;  // nullptr: none; "" any error; else exactly this text
  std::string status_field;  // Status of the record afterwards
  std::string error_field;
  // Defaults to false, so only the row with "OK":true sets it.
  bool ok_field = false;
};

scriptedReply gzipped(scriptedReply r) {
  // The server compresses the body and sends it with a gzip Content-Encoding, which the client
  // must undo.
  r.gzip = true;
  return r;
}
scriptedReply chunked(scriptedReply r) {
  r.chunked = true;
  // A chunk size of 5 makes even these short bodies span several chunks.
  r.chunkSize = 5;
  return r;
}
scriptedReply cutAt(scriptedReply r, std::size_t at) {
  // The server closes the connection after `at` bytes of body, short of the length it announced.
  r.closeAt = at;
  return r;
}

TEST_F(HttpCases, PostJSONReplyTable) {
  // 11 + 70000 + 2 = 70013 bytes, past the 65536-byte cap. The cut text leaves the string open, so
  // the JSON fails to decode.
  const std::string big = R"({"status":")" + std::string(70000, 'x') + R"("})";
  // 16 + 65520 = 65536 bytes. The trailing blanks are valid JSON whitespace, so a body of exactly
  // the cap must be kept whole and decode.
  const std::string exactlyCap = R"({"status":"cap"})" + std::string(65536 - 16, ' ');
  // The Content-Encoding header is set by hand over a plain body. The client must then fail while
  // reading, not with the decode-error text.
  scriptedReply corruptGzip = scriptedReply::json(200, "not gzip at all");
  corruptGzip.headers.push_back({"Content-Encoding", "gzip"});
  const postCase cases[] = {
      {"404 with an error member", scriptedReply::json(404, R"({"error":"x"})"), 404, nullptr, "untouched", "x"},
      {"502 with an HTML page", scriptedReply::text(502, "<html><body>Bad gateway</body></html>"), 502,
       "ungültige Serverantwort", "untouched", ""},
      {"403 with an empty body", scriptedReply::json(403, ""), 403, nullptr, "untouched", ""},
      {"200 with an empty body", scriptedReply::json(200, ""), 200, nullptr, "untouched", ""},
      {"longer than the cap: cut value does not decode", scriptedReply::json(200, big), 200,
       "ungültige Serverantwort", "untouched", ""},
      {"exactly the cap decodes", scriptedReply::json(200, exactlyCap), 200, nullptr, "cap", ""},
      {"letter case of members ignored", scriptedReply::json(200, R"({"OK":true,"Status":"approved"})"), 200,
       nullptr, "approved", "", true},
      {"quoted orgId is invalid", scriptedReply::json(200, R"({"orgId":"42"})"), 200, "ungültige Serverantwort",
       "untouched", ""},
      {"gzip reply decoded", gzipped(scriptedReply::json(200, R"({"status":"zipped"})")), 200, nullptr, "zipped",
       ""},
      {"cap counts decoded bytes", gzipped(scriptedReply::json(200, big)), 200, "ungültige Serverantwort",
       "untouched", ""},
      {"corrupt gzip is a read error", corruptGzip, 200, "", "untouched", ""},
      {"chunked reply", chunked(scriptedReply::json(200, R"({"status":"in pieces"})")), 200, nullptr,
       "in pieces", ""},
      {"body cut short of its length", cutAt(scriptedReply::json(200, R"({"status":"never complete"})"), 10),
       200, "", "untouched", ""},
#ifndef _WIN32
      // Wine's WinHTTP ends a chunked body cut by the server as if complete
      // (the JSON then fails to decode instead).
      {"chunked body cut", cutAt(chunked(scriptedReply::json(200, R"({"status":"never complete"})")), 10), 200,
       "", "untouched", ""},
#endif
      {"3xx without Location is the reply", scriptedReply::json(302, R"({"error":"moved"})"), 302, nullptr,
       "untouched", "moved"},
      {"300 with Location is not followed", [] {
         scriptedReply r = scriptedReply::json(300, R"({"error":"choices"})");
         r.headers.push_back({"Location", "/elsewhere"});
         return r;
       }(),
       300, nullptr, "untouched", "choices"},
  };
  // Each row scripts /r afresh and starts from presetClaim. The record's fields then show whether
  // any decode took place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/r", c.reply);
    pairClaimResponse rec = presetClaim();
    const postResult r = postJSON(url("/r"), {{"k", "v"}}, &rec);
    EXPECT_EQ(r.status, c.status);
    if (!c.err) {
      EXPECT_FALSE(r.err) << *r.err;
    } else if (*c.err) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.err);
      // Any error counts here except the decode-error text. The failure must come from reading the
      // body, not from decoding it.
      EXPECT_NE(r.err, "ungültige Serverantwort");
    }
    // Only a body that decodes changes the record. A 404 with a valid error member still fills
    // Error and leaves Status alone.
    EXPECT_EQ(rec.Status, c.status_field);
    EXPECT_EQ(rec.Error, c.error_field);
    EXPECT_EQ(rec.Ok, c.ok_field);
  }
  // The Location on the 300 reply is never followed.
  EXPECT_EQ(server.requests("/elsewhere").size(), 0u);
}

TEST_F(HttpCases, PostWithoutTargetReadsButDoesNotDecode) {
  server.script("/r", scriptedReply::text(200, "<html>not json</html>"));
  // With no target record the body is read but never parsed, so an HTML page gives no error.
  const postResult r = postJSON(url("/r"), {});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.err);

  pairStartResponse start;
  // verificationUrl must land in VerificationURL, since the letter case of members is ignored.
  server.script("/s", scriptedReply::json(200, R"({"ok":true,"pairToken":"t","verificationUrl":"https://v"})"));
  EXPECT_FALSE(postJSON(url("/s"), {{"deviceName", "PC"}}, &start).err);
  EXPECT_TRUE(start.Ok);
  EXPECT_EQ(start.PairToken, "t");
  EXPECT_EQ(start.VerificationURL, "https://v");
}

// ---- failures before any reply ----

TEST_F(HttpCases, NoReplyMeansStatusZeroWithTheTransportError) {
  // This server is built with other options than server. The table below uses it as the
  // untrusted-certificate case.
  testServer stranger({true, ""});
  ASSERT_TRUE(stranger.start());
  stranger.script("/r", scriptedReply::json(200, "{}"));
  int closedPort = 0;
  {
    // gone is destroyed at the end of the block, so closedPort has no listener left.
    testServer gone;
    ASSERT_TRUE(gone.start());
    closedPort = gone.httpsPort();
  }  // its listeners are closed now
  // Each row must fail before any status arrives, giving status 0, a non-empty error and an
  // untouched record. Port 99999 is above 65535, and proxyOnlyHost resolves only through the test
  // proxy.
  const std::pair<const char*, std::string> cases[] = {
      {"certificate from an untrusted CA", stranger.baseURL() + "/r"},
      {"connection refused", "https://127.0.0.1:" + std::to_string(closedPort) + "/r"},
      {"name that does not resolve", std::string("https://") + testServer::proxyOnlyHost + ":" +
                                         std::to_string(server.httpsPort()) + "/r"},
      {"malformed URL", "https://127.0.0.1:99999/r"},
      {"not an http URL", "ftp://127.0.0.1/r"},
  };
  for (const auto& [name, target] : cases) {
    pairClaimResponse rec = presetClaim();
    const postResult r = postJSON(target, {{"k", "v"}}, &rec, 10s);
    EXPECT_EQ(r.status, 0) << name;
    ASSERT_TRUE(r.err) << name;
    EXPECT_FALSE(r.err->empty()) << name;
    EXPECT_EQ(rec.Status, "untouched") << name;
  }
  // The certificate check must fail during the handshake, before any request reaches stranger.
  EXPECT_TRUE(stranger.requests().empty()) << "nothing may be sent to an untrusted server";
}

// ---- redirects ----

TEST_F(HttpCases, RedirectsChangeMethodAndBodyByStatus) {
  // 301, 302 and 303 turn the POST into a GET with no body and no Content-Type. 307 and 308 repeat
  // the POST with its body.
  const std::pair<int, bool> cases[] = {{301, false}, {302, false}, {303, false}, {307, true}, {308, true}};
  for (const auto& [status, keeps] : cases) {
    SCOPED_TRACE(status);
    // A fresh server for each status keeps requests() down to this case's two requests.
    testServer s;
    ASSERT_TRUE(s.start());
    // "to?x=1" resolves against the directory of /from, giving /to?x=1.
    s.script("/from", scriptedReply::redirect(status, "to?x=1"));  // relative to /from
    s.script("/to", scriptedReply::json(200, R"({"status":"arrived"})"));
    pairClaimResponse rec;
    const postResult r = postJSON(s.baseURL() + "/from", {{"a", "b"}}, &rec);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(rec.Status, "arrived");
    const auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/to?x=1");
    EXPECT_EQ(reqs[1].method, keeps ? "POST" : "GET");
    EXPECT_EQ(reqs[1].body, keeps ? R"({"a":"b"})" : "");
    EXPECT_EQ(reqs[1].header("Content-Type"), keeps ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

// /hop/0 -> /hop/1 -> ... -> /hop/n, which answers.
void scriptChain(testServer& s, int redirects, const std::string& finalBody) {
  // Hop i redirects with a 302 to hop i+1. A chain of n redirects costs n + 1 requests when it is
  // followed to the end.
  for (int i = 0; i < redirects; ++i) s.script("/hop/" + std::to_string(i), scriptedReply::redirect(302, "/hop/" + std::to_string(i + 1)));
  scriptedReply end = scriptedReply::json(200, finalBody);
  s.script("/hop/" + std::to_string(redirects), end);
}

TEST_F(HttpCases, TenRedirectsAreFollowedAnEleventhFails) {
  scriptChain(server, 10, R"({"status":"end"})");
  pairClaimResponse rec;
  // Ten redirects mean eleven requests, /hop/0 through /hop/10, the last of which answers.
  postResult r = postJSON(url("/hop/0"), {}, &rec);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(rec.Status, "end");
  EXPECT_EQ(server.requests().size(), 11u);

  // A separate server keeps this request count apart from the first chain's eleven.
  testServer s;
  ASSERT_TRUE(s.start());
  scriptChain(s, 11, R"({"status":"end"})");
  r = postJSON(s.baseURL() + "/hop/0", {});
  // With eleven redirects, /hop/0 through /hop/10 are requested and the eleventh redirect is
  // refused. The result is status 0 with an error.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(s.requests().size(), 11u) << "the 11th redirect is not followed";
}

TEST_F(HttpCases, PostFollowsARedirectToPlainHttpDownloadDoesNot) {
  // A 307 from HTTPS to the same server's plain-http listener is followed by postJSON, and the
  // request arrives without TLS.
  server.script("/to-http", scriptedReply::redirect(307, server.plainBaseURL() + "/plain"));
  server.script("/plain", scriptedReply::json(200, R"({"status":"plain"})"));
  pairClaimResponse rec;
  EXPECT_EQ(postJSON(url("/to-http"), {}, &rec).status, 200);
  EXPECT_EQ(rec.Status, "plain");
  const auto plain = server.requests("/plain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].overTLS);
}

// ---- deadlines ----

// Each case must end within its limit plus 1.5 s, a loaded 2-core machine
// under Wine included.
TEST_F(HttpCases, DeadlineEndsAStalledExchangeOnTime) {
  scriptedReply silent;
  // The server accepts the connection and sends nothing.
  silent.neverAnswer = true;
  scriptedReply headersThenStall = scriptedReply::json(200, R"({"status":"late"})");
  // The head arrives and then no body byte, so 200 is expected alongside the time-out.
  headersThenStall.stallAt = 0;
  scriptedReply midBodyStall = scriptedReply::json(200, R"({"status":"late"})");
  midBodyStall.stallAt = 5;
  scriptedReply slowRedirect = scriptedReply::redirect(302, "/slow-end");
  // Each hop takes 1.2 s, under the 2 s limit on its own, but together they take 2.4 s. Only a
  // limit over the whole exchange ends this case, before the final head arrives, so the status
  // stays 0.
  slowRedirect.delay = 1200ms;
  scriptedReply slowEnd = scriptedReply::json(200, R"({"status":"late"})");
  slowEnd.delay = 1200ms;
  server.script("/slow-end", slowEnd);
  // Every byte comes in time for a per-read time-out, none of them in time
  // for the whole exchange.
  scriptedReply dripping = scriptedReply::json(200, R"({"status":"late"})" + std::string(200, ' '));
  dripping.drip = 100ms;
  const std::string stall = url("/stall");
  // A listener whose TLS handshake drips, so the deadline must also cover connection setup.
  const std::string dripHandshake = server.drippingBaseURL() + "/stall";
  const std::tuple<const char*, std::string, scriptedReply, int> cases[] = {
      {"accepts and never answers", stall, silent, 0},
      {"headers, then the body stalls", stall, headersThenStall, 200},
      {"body stalls midway", stall, midBodyStall, 200},
      {"the limit spans redirects", stall, slowRedirect, 0},
      {"the TLS handshake drips", dripHandshake, scriptedReply::json(200, R"({"status":"late"})"), 0},
      {"the body drips", stall, dripping, 200},
  };
  // Each case runs against a 2 s limit and must end between 1.9 and 3.5 s. The status is 200 where
  // the head came before the stall and 0 otherwise.
  for (const auto& [name, target, reply, status] : cases) {
    SCOPED_TRACE(name);
    server.script("/stall", reply);
    pairClaimResponse rec = presetClaim();
    const auto start = std::chrono::steady_clock::now();
    const postResult r = postJSON(target, {}, &rec, 2s);
    const double took = secondsSince(start);
    std::printf("[ timing   ] %s: %.2f s (limit 2 s)\n", name, took);
    EXPECT_EQ(r.status, status);
    ASSERT_TRUE(r.err);
    // The deadline's error text must contain this marker, so a time-out can be told from other
    // failures.
    EXPECT_NE(r.err->find("Zeitüberschreitung"), std::string::npos) << *r.err;
    EXPECT_EQ(rec.Status, "untouched");
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 3.5);
  }
}

TEST_F(HttpCases, PostJSONGivesUpAfterTwelveSecondsByDefault) {
  // Pins the default limit at compile time. The test then waits it out once, expecting 11.9 to
  // 14.0 s.
  static_assert(postJSONLimit == 12s);
  scriptedReply silent;
  silent.neverAnswer = true;
  server.script("/silent", silent);
  const auto start = std::chrono::steady_clock::now();
  const postResult r = postJSON(url("/silent"), {});
  const double took = secondsSince(start);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err);
  EXPECT_GE(took, 11.9);
  EXPECT_LE(took, 14.0);
}

// ---- proxy ----

TEST_F(HttpCases, HttpsProxyCarriesRequestsToHostsOnlyItKnows) {
  server.script("/via", scriptedReply::json(200, R"({"status":"tunnelled"})"));
  // The proxied base URL names proxyOnlyHost, which only the test proxy can resolve. Any success
  // proves the request went through the proxy.
  const std::string target = server.proxiedBaseURL() + "/via";
  {
    scopedEnv proxy("HTTPS_PROXY", server.proxyURL());
    pairClaimResponse rec;
    const postResult r = postJSON(target, {}, &rec, 10s);
    EXPECT_EQ(r.status, 200) << r.err.value_or("");
    EXPECT_EQ(rec.Status, "tunnelled");
    const auto log = server.proxyLog();
    ASSERT_EQ(log.size(), 1u);
    // The tunnel is asked for by name with the server's HTTPS port, so the proxy does the name
    // lookup.
    EXPECT_EQ(log[0].requestLine,
              std::string("CONNECT ") + testServer::proxyOnlyHost + ":" + std::to_string(server.httpsPort()) + " HTTP/1.1");
    // Loopback is never proxied.
    EXPECT_EQ(postJSON(url("/via"), {}).status, 200);
    EXPECT_EQ(server.proxyLog().size(), 1u);
  }
  {
    scopedEnv proxy("https_proxy", server.proxyURL());  // lower case works too
    scopedEnv noProxy("no_proxy", "via-proxy.test");
    // With no_proxy naming the host, the request goes direct and the name does not resolve. No new
    // CONNECT is logged and no /via request arrives.
    const postResult r = postJSON(target, {}, {}, 10s);
    EXPECT_EQ(r.status, 0) << "NO_PROXY sends it direct, where the name does not resolve";
    EXPECT_EQ(server.proxyLog().size(), 1u);
  }
  {
    // A leading dot covers the subdomains only, so the host itself still goes
    // through the proxy, the only way to reach it; no backend may read
    // NO_PROXY again by rules of its own. (Wine's WinHTTP may carry it in the
    // tunnel it keeps from the first request, so the proxy need not see a
    // new CONNECT.)
    scopedEnv proxy("HTTPS_PROXY", server.proxyURL());
    scopedEnv noProxy("NO_PROXY", std::string(".") + testServer::proxyOnlyHost);
    const postResult r = postJSON(target, {}, {}, 10s);
    EXPECT_EQ(r.status, 200) << r.err.value_or("");
  }
  // Three arrivals: the proxied request and the direct loopback request from the first block, and
  // the third block's request. The second block sends none.
  EXPECT_EQ(server.requests("/via").size(), 3u);
}

TEST_F(HttpCases, ProxyIsChosenAgainForEveryRedirectHop) {
  // Loopback goes direct; the redirect target is reachable only through the proxy.
  server.script("/start", scriptedReply::redirect(307, server.proxiedBaseURL() + "/end"));
  // /start on loopback goes direct, and its 307 keeps the POST for the second hop.
  server.script("/end", scriptedReply::json(200, R"({"status":"end"})"));
  scopedEnv proxy("HTTPS_PROXY", server.proxyURL());
  pairClaimResponse rec;
  const postResult r = postJSON(url("/start"), {{"k", "v"}}, &rec, 10s);
  EXPECT_EQ(r.status, 200) << r.err.value_or("");
  EXPECT_EQ(rec.Status, "end");
  // A single CONNECT shows that only the second hop went through the proxy.
  EXPECT_EQ(server.proxyLog().size(), 1u);
}

TEST_F(HttpCases, ProxyCredentialsFromTheProxyURL) {
#ifdef _WIN32
  // Wine's WinHTTP ignores a 407 reply to CONNECT and starts TLS regardless,
  // so the answer to the challenge is tested on Linux and on Windows itself.
  if (const auto wine = testing::wineVersion())
    GTEST_SKIP() << *wine << " (wine_get_version): its WinHTTP does not answer a proxy's 407 to CONNECT, it starts "
                                "TLS regardless";
#endif
  // Per the comment below, this proxy lets nothing through without these credentials.
  testServer s({false, "kürt:geheim"});
  ASSERT_TRUE(s.start());
  s.script("/via", scriptedReply::json(200, R"({"status":"authorised"})"));
  const std::string proxyURL = s.proxyURL();
  scopedEnv proxy("HTTPS_PROXY", "http://k%C3%BCrt:geheim@" + proxyURL.substr(std::string("http://").size()));
  pairClaimResponse rec;
  const postResult r = postJSON(s.proxiedBaseURL() + "/via", {}, &rec, 10s);
  EXPECT_EQ(r.status, 200) << r.err.value_or("");
  EXPECT_EQ(rec.Status, "authorised");
  // The proxy lets nothing through without them; they went to it alone.
  const auto log = s.proxyLog();
  ASSERT_FALSE(log.empty());
  bool sent = false;
  // Only the last logged CONNECT is checked, since an earlier one may have been answered with a
  // 407 challenge.
  for (const auto& [name, value] : log.back().headers)
    sent = sent || (name == "Proxy-Authorization" && value == "Basic a8O8cnQ6Z2VoZWlt");
  EXPECT_TRUE(sent);
  // No request that came through the tunnel may carry Proxy-Authorization.
  for (const auto& req : s.requests())
    EXPECT_EQ(req.header("Proxy-Authorization"), std::nullopt) << "credentials are for the proxy only";
}

// postJSON keeps no state: several threads may run exchanges at once; and
// each exchange runs on a helper thread that its caller may leave behind.
class HttpExchangeThreads : public HttpCases {};

// Four threads post to four paths with their own bodies and records. The result vectors are sized
// beforehand, so each thread writes its own element without reallocation, and all threads are
// joined before the checks.
TEST_F(HttpExchangeThreads, ConcurrentPostsEachGetTheirOwnReply) {
  constexpr int count = 4;
  for (int i = 0; i < count; ++i)
    server.script("/t" + std::to_string(i), scriptedReply::json(200, R"({"status":"reply )" + std::to_string(i) + R"("})"));
  std::vector<pairClaimResponse> replies(count);
  std::vector<postResult> results(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] { results[i] = postJSON(url("/t" + std::to_string(i)), {{"n", std::to_string(i)}}, &replies[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].status, 200);
    EXPECT_FALSE(results[i].err);
    EXPECT_EQ(replies[i].Status, "reply " + std::to_string(i));
  }
  // Exactly four requests arrive, one per thread, with none repeated.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(count));
}

// A sink that notes every call made after the caller has left the exchange.
class lateCallCounter : public httpReplySink {
 public:
  // Both callbacks count and return true, so the sink never stops the exchange; only the deadline
  // ends it.
  bool onHead(int, const httpHeaders&) override { return note(); }
  bool onBody(std::string_view) override { return note(); }
  // Set by the test as soon as httpExchange returns; any callback after that counts as late.
  std::atomic<bool> callerLeft{false};
  // Atomic because the callbacks may run on the helper thread while the test reads the counts.
  std::atomic<int> calls{0};
  std::atomic<int> lateCalls{0};

 private:
  bool note() {
    ++calls;
    if (callerLeft.load()) ++lateCalls;
    return true;
  }
};

// At the deadline the caller leaves; the exchange may still run on, but it
// never reaches the caller's sink again, and it ends once the peer stops.
TEST_F(HttpExchangeThreads, NothingReachesTheSinkAfterTheDeadline) {
  // The baseline allows for exchanges still in flight from earlier tests.
  const int before = httpExchangesInFlight();
  // 500 bytes at 100 ms each would take 50 s, far past the 1500 ms limit.
  scriptedReply dripping = scriptedReply::text(200, std::string(500, 'd'));
  dripping.drip = 100ms;
  server.script("/drip", dripping);
  lateCallCounter sink;
  httpRequest request;
  request.url = url("/drip");
  const auto start = std::chrono::steady_clock::now();
  const httpResult r = httpExchange(request, httpOptions{1500ms, false}, sink);
  sink.callerLeft = true;
  const double took = secondsSince(start);
  // Status 200 with an error means the head arrived and the deadline cut the body.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.err);
  EXPECT_GE(took, 1.4);
  EXPECT_LE(took, 3.0);
  // More than two calls means the head and at least two body pieces reached the sink before the
  // deadline.
  EXPECT_GT(sink.calls.load(), 2) << "the body was arriving";
  // Ten more bytes would arrive meanwhile.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sink.lateCalls.load(), 0);

  // A handshake that drips holds a backend's call beyond the deadline (WinHTTP
  // under Wine); the helper ends when the peer goes.
  {
    // Destroying dripper at the end of the block removes the peer whose handshake holds the
    // helper.
    testServer dripper;
    ASSERT_TRUE(dripper.start());
    const postResult p = postJSON(dripper.drippingBaseURL() + "/x", {}, {}, 1s);
    EXPECT_EQ(p.status, 0);
  }
  // Polls every 50 ms for up to 20 s until the count of helpers in flight falls back to the
  // baseline.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (httpExchangesInFlight() > before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(httpExchangesInFlight(), before) << "a helper thread outlived its peer";
}

// ---- downloadFile ----

std::filesystem::path fromUtf8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
// Pairs with fromUtf8 so that names with non-ASCII bytes keep the same UTF-8 form whatever the
// platform's native path encoding is.
std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A fresh folder named with an umlaut and a blank, removed afterwards.
class DownloadCases : public HttpCases {
 protected:
  void SetUp() override {
    HttpCases::SetUp();
    std::random_device rd;
    // The random number keeps concurrent runs apart, and the umlaut and blank exercise path
    // handling in downloadFile.
    dir_ = std::filesystem::temp_directory_path() /
           fromUtf8("korvanta download ü " + std::to_string(rd()));
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so a leftover folder
    // fails the setup.
    ASSERT_TRUE(std::filesystem::create_directories(dir_, ec)) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing.
    std::filesystem::remove_all(dir_, ec);
  }
  // Returns a UTF-8 string, the form of path downloadFile takes.
  std::string file(const std::string& name) const { return utf8(dir_ / fromUtf8(name)); }
  static bool exists(const std::string& path) { return std::filesystem::exists(fromUtf8(path)); }
  // Reads raw bytes. A file that cannot be opened yields an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(fromUtf8(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Opens in binary mode and truncates any earlier content.
  static void write(const std::string& path, const std::string& content) {
    std::ofstream out(fromUtf8(path), std::ios::binary);
    out << content;
  }

  std::filesystem::path dir_;
};

TEST_F(DownloadCases, StatusTable) {
  // Repeats "äbc" and trims the result to exactly 5000 bytes.
  const std::string body5000 = [] {
    std::string s;
    while (s.size() < 5000) s += "äbc";  // ä: a cut at 2048 falls inside it
    return s.substr(0, 5000);
  }();
  struct downloadCase {
    const char* name;
    scriptedReply reply;
    const char* err;       // nullptr: success
    std::string content;   // of the file after success
  };
  // Statuses 200 to 299 succeed and the file holds the decoded body. Any other status yields the
  // prefix, the status and the raw body, CRLF and invalid UTF-8 included, and no file is created.
  const downloadCase cases[] = {
      {"200 with a body", scriptedReply::text(200, "PK\x03\x04 zip bytes"), nullptr, "PK\x03\x04 zip bytes"},
      {"200 empty", scriptedReply::text(200, ""), nullptr, ""},
      {"204", scriptedReply::text(204, ""), nullptr, ""},
      {"299 is a success", scriptedReply::text(299, "ok"), nullptr, "ok"},
      {"gzip decoded into the file", gzipped(scriptedReply::text(200, "payload bytes")), nullptr, "payload bytes"},
      {"chunked", chunked(scriptedReply::text(200, "payload in chunks")), nullptr, "payload in chunks"},
      {"300 with empty body", scriptedReply::text(300, ""), "Download fehlgeschlagen (HTTP 300): ", ""},
      {"304", scriptedReply::text(304, ""), "Download fehlgeschlagen (HTTP 304): ", ""},
      {"500 keeps its line break", scriptedReply::text(500, "kaputt\r\n"), "Download fehlgeschlagen (HTTP 500): kaputt\r\n", ""},
      {"invalid UTF-8 stays", scriptedReply::text(502, "a\xFF" "b"), "Download fehlgeschlagen (HTTP 502): a\xFF" "b", ""},
  };
  // Each row downloads to new.zip and then removes it, so the next row starts with no file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/payload", c.reply);
    const std::string path = file("new.zip");
    const error e = downloadFile(url("/payload"), path);
    if (!c.err) {
      EXPECT_FALSE(e) << *e;
      EXPECT_EQ(read(path), c.content);
    } else {
      EXPECT_EQ(e, c.err);
      EXPECT_FALSE(exists(path));
    }
    std::error_code ec;
    std::filesystem::remove(fromUtf8(path), ec);
  }

  // The first 2048 bytes exactly, cut inside a character.
  server.script("/payload", scriptedReply::text(404, body5000));
  const std::string kept = file("kept.zip");
  write(kept, "earlier content");
  const error e = downloadFile(url("/payload"), kept);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "Download fehlgeschlagen (HTTP 404): " + body5000.substr(0, 2048));
  EXPECT_EQ(read(kept), "earlier content") << "a failure reply leaves the file alone";
}

TEST_F(DownloadCases, ReplacesALongerFileAndStreamsBigBodies) {
  const std::string path = file("Korvanta-Connector-1.zip");
  write(path, std::string(100000, 'o'));
  scriptedReply big = scriptedReply::text(200, "0123456789abcdef");
  // 16 bytes repeated 524288 times give 8388608 bytes. The size check shows the earlier 100000
  // bytes were replaced, and the tail check shows the last repeat arrived whole.
  big.repeat = 512 * 1024;  // 8 MiB
  server.script("/payload", big);
  ASSERT_FALSE(downloadFile(url("/payload"), path));
  const std::string content = read(path);
  ASSERT_EQ(content.size(), 8u * 1024 * 1024);
  EXPECT_EQ(content.substr(content.size() - 16), "0123456789abcdef");
}

TEST_F(DownloadCases, RedirectsMustStayHttps) {
  scriptChain(server, 10, "");
  // Re-scripting the end of the chain gives it a text body, which the file must hold after ten
  // redirects.
  server.script("/hop/10", scriptedReply::text(200, "after ten"));
  const std::string path = file("r.zip");
  EXPECT_FALSE(downloadFile(url("/hop/0"), path));
  EXPECT_EQ(read(path), "after ten");

  testServer s;
  ASSERT_TRUE(s.start());
  scriptChain(s, 11, "");
  s.script("/hop/11", scriptedReply::text(200, "too far"));
  s.script("/to-http", scriptedReply::redirect(302, s.plainBaseURL() + "/plain"));
  s.script("/plain", scriptedReply::text(200, "plain"));
  const std::string none = file("none.zip");
  // Three downloads must fail: one through eleven redirects, one through a redirect to plain http,
  // and one starting at a plain-http URL.
  EXPECT_TRUE(downloadFile(s.baseURL() + "/hop/0", none));
  EXPECT_TRUE(downloadFile(s.baseURL() + "/to-http", none));
  EXPECT_TRUE(downloadFile(s.plainBaseURL() + "/plain", none));
  EXPECT_FALSE(exists(none));
  EXPECT_TRUE(s.requests("/plain").empty()) << "no plain-http request may go out";
}

TEST_F(DownloadCases, BrokenBodiesLeaveThePartForTheCaller) {
  scriptedReply cut = scriptedReply::text(200, std::string(4000, 'c'));
  // 1000 of 4000 bytes arrive before the server closes the connection.
  cut.closeAt = 1000;
  scriptedReply stalled = scriptedReply::text(200, std::string(4000, 's'));
  // 1000 of 4000 bytes arrive before the server stops sending.
  stalled.stallAt = 1000;
  const std::tuple<const char*, scriptedReply, char> cases[] = {
      {"connection lost", cut, 'c'},
      {"still arriving at the deadline", stalled, 's'},
  };
  for (const auto& [name, reply, fill] : cases) {
    SCOPED_TRACE(name);
    server.script("/payload", reply);
    const std::string path = file("part.zip");
    const auto start = std::chrono::steady_clock::now();
    const error e = downloadFile(url("/payload"), path, 2s);
    EXPECT_TRUE(e);
    EXPECT_LE(secondsSince(start), 3.5);
    // After either failure the file holds exactly the 1000 bytes received, and the caller decides
    // what to do with them.
    EXPECT_EQ(read(path), std::string(1000, fill));
  }
}

TEST_F(DownloadCases, ADrippingBodyEndsAtTheLimitWithWhatArrived) {
  scriptedReply dripping = scriptedReply::text(200, std::string(4000, 'd'));
  // One byte every 100 ms gives about 20 bytes within the 2 s limit, hence the bounds of 5 and 40
  // below.
  dripping.drip = 100ms;
  server.script("/payload", dripping);
  const std::string path = file("drip.zip");
  const auto start = std::chrono::steady_clock::now();
  const error e = downloadFile(url("/payload"), path, 2s);
  const double took = secondsSince(start);
  std::printf("[ timing   ] dripping download: %.2f s (limit 2 s)\n", took);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("Zeitüberschreitung"), std::string::npos) << *e;
  EXPECT_GE(took, 1.9);
  EXPECT_LE(took, 3.5);
  const std::string part = read(path);
  EXPECT_GT(part.size(), 5u);
  EXPECT_LT(part.size(), 40u);
  EXPECT_EQ(part, std::string(part.size(), 'd'));
  // Nothing is written once the download has returned.
  std::this_thread::sleep_for(500ms);
  // A second read after 500 ms must find the same size, showing the download's writer stopped when
  // it returned.
  EXPECT_EQ(read(path).size(), part.size());
}

TEST_F(DownloadCases, FileSystemErrorsNameThePath) {
  server.script("/payload", scriptedReply::text(200, "data"));
  // The parent folder does not exist, so the file cannot be created, and the error must name the
  // path.
  const std::string path = file("missing folder/x.zip");
  const error e = downloadFile(url("/payload"), path);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find(path), std::string::npos) << *e;
}

// Waiting 90 s in a test is not worth it; the limit itself is proven above.
static_assert(downloadLimit == 90s);

}  // namespace
}  // namespace korvanta
