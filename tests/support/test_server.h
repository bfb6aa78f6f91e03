#pragma once
// The loopback HTTPS test server, scripted per test.
//
// How it runs. One Python process (tests/support/https_test_server.py, stdlib
// ssl) serves the whole test run on 127.0.0.1. ctest starts it once as a
// fixture (tests https_test_server_start / _stop, fixture "httpsTestServer")
// and it writes <build>/test-https/server.txt with its control port. Every
// testServer object opens its own *session* over that control port: fresh
// listening ports for HTTPS, plain HTTP and a CONNECT proxy, so tests running
// side by side never see each other's scripts or requests. The Windows test
// executables under Wine find the same file through drive Z: and talk to the
// control port over loopback; they cannot start a Linux process themselves.
// Natively, a test executable run by hand (no fixture server) starts a
// private server of its own, ended when the process ends.
//
// Trust. The server's certificate comes from a CA made per test run with the
// openssl tool, never added to the host's trust store. The Linux build trusts
// it through SSL_CERT_FILE, which start() sets; under Wine the prefix's
// LocalMachine Root store holds it (tools/wine-prefix.d/10-test-ca.sh).
//
// Use:
//   testServer server;
//   ASSERT_TRUE(server.start());
//   server.script("/api/x", scriptedReply::json(200, R"({"ok":true})"));
//   server.script("/poll", {scriptedReply::json(202, "{}"), scriptedReply::json(200, "...")});
//   ... postJSON(server.baseURL() + "/api/x", ...) ...
//   auto sent = server.requests("/api/x");  // method, target, headers, body
// A path's replies are used in turn and the last one repeats. A request for a
// path without a script gets 404 "no reply scripted for <target>". A script
// for "/a?b=1" answers only that target; one for "/a" answers every query.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanta::testing {

using headerList = std::vector<std::pair<std::string, std::string>>;

struct scriptedReply {
  int status = 200;
  headerList headers;  // sent as given, in this order
  std::string body;
  std::size_t repeat = 1;   // the body is sent this many times (big bodies)
  bool gzip = false;        // body gzip-compressed, "Content-Encoding: gzip" added
  bool chunked = false;     // chunked framing instead of Content-Length
  std::size_t chunkSize = 16384;
  bool noLength = false;    // neither: the body ends when the server closes
  // A Content-Length header given in `headers` replaces the true one, so a
  // reply can announce more than it sends.
  std::chrono::milliseconds delay{0};  // before the status line
  // After this many body bytes (0: right after the headers) the server waits
  // stallFor, or until the session ends when stallFor is negative.
  std::optional<std::size_t> stallAt;
  std::chrono::milliseconds stallFor{-1};
  // After this many body bytes the connection is cut (no TLS close_notify).
  std::optional<std::size_t> closeAt;
  // The body goes out one byte at a time, this far apart (0: at once).
  std::chrono::milliseconds drip{0};
  bool neverAnswer = false;  // reads the request, then says nothing
  bool close = false;        // closes the connection after this reply

  static scriptedReply json(int status, std::string body);
  static scriptedReply text(int status, std::string body);
  // A redirect; location as given, relative or absolute.
  static scriptedReply redirect(int status, std::string location);
};

struct recordedRequest {
  std::string method;
  std::string target;  // as sent: path and query (or, from Wine through a proxy, the absolute form)
  headerList headers;  // in the order received
  std::string body;
  bool overTLS = false;
  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // target without the query (and scheme and host, if sent)
};

struct proxyRecord {
  std::string requestLine;  // "CONNECT service.via-proxy.test:PORT HTTP/1.1"
  headerList headers;
};

struct serverOptions {
  // Serve a certificate that no trusted CA signed (same names).
  bool untrusted = false;
  // "user:password" the proxy demands (Basic) before it opens a tunnel.
  std::string proxyCredentials;
  // Between the bytes that drippingBaseURL() passes on.
  std::chrono::milliseconds dripPause{250};
};

class testServer {
 public:
  explicit testServer(serverOptions options = {});
  ~testServer();  // ends the session: listeners close, stalls end
  testServer(const testServer&) = delete;
  testServer& operator=(const testServer&) = delete;

  ::testing::AssertionResult start();

  // https://127.0.0.1:PORT, no trailing slash.
  std::string baseURL() const;
  // http://127.0.0.1:PORT2, the same scripts without TLS.
  std::string plainBaseURL() const;
  // The host name only the session's proxy resolves (the certificate holds
  // it): https://service.via-proxy.test:PORT and its http twin.
  static constexpr const char* proxyOnlyHost = "service.via-proxy.test";
  std::string proxiedBaseURL() const;
  std::string proxiedPlainBaseURL() const;
  // http://127.0.0.1:PORT3: tunnels CONNECT to this session's HTTPS port and
  // forwards absolute-form http requests to its plain port; records both.
  std::string proxyURL() const;
  // https://127.0.0.1:PORT4: a relay to this session's HTTPS port that passes
  // the server's bytes on one at a time, dripPause apart, from the first byte
  // of the TLS handshake on.
  std::string drippingBaseURL() const;
  int httpsPort() const { return https_; }

  // Replaces the script of path (a failure is reported as a test failure).
  void script(const std::string& path, std::vector<scriptedReply> replies);
  void script(const std::string& path, scriptedReply reply) { script(path, std::vector<scriptedReply>{reply}); }

  // Every request this session received, in order of arrival.
  std::vector<recordedRequest> requests() const;
  // Those whose path (target without query) is path.
  std::vector<recordedRequest> requests(const std::string& path) const;
  std::vector<proxyRecord> proxyLog() const;

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body = {}) const;

  serverOptions options_;
  int session_ = 0;
  int https_ = 0;
  int http_ = 0;
  int proxy_ = 0;
  int drip_ = 0;
};

}  // namespace korvanta::testing
