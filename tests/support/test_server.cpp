/*
 * Client side of the scripted loopback HTTPS test server. Each testServer finds the shared server
 * once per process through locateServer, opens a session with start, then scripts replies and
 * reads back recorded requests and the proxy log over the control port; the destructor deletes the
 * session. Control bodies in both directions are lists of items: a key, a space, the value's byte
 * length, a newline, the value, and a newline. addItem writes these items and decodeItems parses
 * them. A global gtest environment waits at the end of the run for HTTP exchanges that are still
 * in flight.
 */
#include "tests/support/test_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "service/http.h"
#include "tests/support/test_server_platform.h"

namespace korvanta::testing {

namespace {

using item = std::pair<std::string, std::string>;

void addItem(std::string& out, const std::string& key, const std::string& value) {
  // Example: key "id" with value "7" gives "id 1\n7\n"; the length prefix lets values contain
  // spaces and newlines.
  out += key + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

bool decodeItems(const std::string& data, std::vector<item>& items) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    // A trailing fragment without a newline fails the whole parse, but items decoded before it
    // stay in items.
    if (nl == std::string::npos) return false;
    const std::string line = data.substr(pos, nl - pos);
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    const std::size_t len = std::stoul(line.substr(sp + 1));
    // Checks that len bytes and a closing newline fit: for "id 1\n7\n", nl is 4, so the value is
    // data[5], data[6] must be '\n', and pos moves to 7.
    if (nl + 1 + len + 1 > data.size() || data[nl + 1 + len] != '\n') return false;
    items.emplace_back(line.substr(0, sp), data.substr(nl + 1, len));
    pos = nl + 1 + len + 1;
  }
  return true;
}

std::pair<std::string, std::string> splitHeader(const std::string& line) {
  const std::size_t colon = line.find(':');
  // Without a colon the whole line becomes the name and the value is empty; leading spaces of the
  // value are dropped, trailing ones are kept.
  std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return {line.substr(0, colon), value};
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Lowercases ASCII only; all other bytes, including UTF-8, must match exactly.
    const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

struct serverLocation {
  int controlPort = 0;
  std::string failure;
};

// Status and body of one control request; status 0 and the failure text in
// the body when the server could not be reached.
std::pair<int, std::string> controlRequest(int port, const std::string& method, const std::string& path,
                                           const std::string& body) {
  // Connection: close asks the server to end the connection after its reply, and loopbackExchange
  // reads until that close.
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string response;
  if (error e = detail::loopbackExchange(port, request, response, std::chrono::seconds(20))) return {0, *e};
  const std::size_t headEnd = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos)
    return {0, "malformed control reply: " + response.substr(0, 200)};
  // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200; the body is everything after the
  // blank line, with no Content-Length or chunk decoding.
  return {std::atoi(response.c_str() + 9), response.substr(headEnd + 4)};
}

bool readState(const std::string& file, int& port, std::string& ca) {
  std::ifstream in(std::filesystem::path(std::u8string(file.begin(), file.end())));  // UTF-8, also on Windows
  std::string key;
  std::string value;
  // port is reset but ca is not, so a file without a ca line leaves the caller's ca unchanged; a
  // missing file gives false.
  port = 0;
  // Reads whitespace-separated pairs, so a value containing a space would be split.
  while (in >> key >> value) {
    if (key == "control") port = std::atoi(value.c_str());
    if (key == "ca") ca = value;
  }
  return port > 0;
}

bool alive(int port) { return controlRequest(port, "GET", "/ping", "").first == 200; }

// Found once per process: the fixture's server, else a private one.
const serverLocation& locateServer() {
  static std::once_flag once;
  static serverLocation where;
  // call_once lets tests on several threads share a single lookup; where stays filled for the rest
  // of the process, so a failure is reported to every later start and not retried.
  std::call_once(once, [] {
    int port = 0;
    std::string ca;
    const std::string fixture = detail::fixtureStateFile();
    // A state file whose server no longer answers /ping counts as no fixture.
    if (readState(fixture, port, ca) && alive(port)) {
      detail::trustTestCA(ca);
      where.controlPort = port;
      return;
    }
    std::string privateState;
    if (error e = detail::startPrivateServer(privateState)) {
      where.failure = "no test server at " + fixture + " and none could be started: " + *e;
      return;
    }
    // The private server writes its state file some time after the spawn, so this polls every 100
    // ms for up to 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (readState(privateState, port, ca) && alive(port)) {
        detail::trustTestCA(ca);
        where.controlPort = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    where.failure = "the private test server did not come up within 60 s (" + privateState + ")";
  });
  return where;
}

// An exchange whose caller left at its deadline may still run on its helper
// thread for a moment (until the backend's own time-out, or until the peer
// stops: each test's server session ends with the test). The test program
// waits for those before it ends, so that none is cut off in the middle of
// the TLS library's clean-up at exit, and fails when one does not end.
class lingeringExchanges : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms, for at most 20 s.
    while (httpExchangesInFlight() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(httpExchangesInFlight(), 0) << "exchanges still running 20 s after the last test";
  }
};

// Registered during static initialisation, so it exists before the tests run; gtest owns the
// environment object from here on.
[[maybe_unused]] ::testing::Environment* const lingeringExchangesCheck =
    ::testing::AddGlobalTestEnvironment(new lingeringExchanges);

}  // namespace

scriptedReply scriptedReply::json(int status, std::string body) {
  scriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

scriptedReply scriptedReply::text(int status, std::string body) {
  scriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

scriptedReply scriptedReply::redirect(int status, std::string location) {
  scriptedReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

std::optional<std::string> recordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalFold(n, name)) return v;
  return std::nullopt;
}

std::string recordedRequest::path() const {
  // The absolute form counts by its path too (Wine's WinHTTP sends it inside
  // a proxy tunnel).
  std::string t = target;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string_view s(scheme);
    if (t.size() >= s.size() && equalFold(std::string_view(t).substr(0, s.size()), s)) {
      const std::size_t slash = t.find_first_of("/?", s.size());
      t = slash == std::string::npos ? "/" : t.substr(slash);
      if (t[0] != '/') t.insert(0, 1, '/');
    }
  }
  // The query is cut last, so those two examples end as "/a" and "/".
  return t.substr(0, t.find('?'));
}

testServer::testServer(serverOptions options) : options_(std::move(options)) {}

testServer::~testServer() {
  // Only a session that start opened is deleted; a failed delete shows up through control as a
  // test failure.
  if (session_) control("DELETE", "/session/" + std::to_string(session_));
}

::testing::AssertionResult testServer::start() {
  const serverLocation& where = locateServer();
  // A controlPort of 0 means locateServer failed, and its failure text becomes the assertion
  // message.
  if (!where.controlPort) return ::testing::AssertionFailure() << where.failure;
  std::string body;
  if (options_.untrusted) addItem(body, "untrusted", "1");
  if (!options_.proxyCredentials.empty()) addItem(body, "proxyAuth", options_.proxyCredentials);
  // dripMs is always sent, unlike the two optional items above.
  addItem(body, "dripMs", std::to_string(options_.dripPause.count()));
  const auto [status, reply] = controlRequest(where.controlPort, "POST", "/session", body);
  std::vector<item> items;
  // A 200 reply that does not decode is reported like a bad status, together with the raw reply.
  if (status != 200 || !decodeItems(reply, items))
    return ::testing::AssertionFailure() << "test server session: " << status << " " << reply;
  for (const auto& [k, v] : items) {
    if (k == "id") session_ = std::atoi(v.c_str());
    if (k == "https") https_ = std::atoi(v.c_str());
    if (k == "http") http_ = std::atoi(v.c_str());
    if (k == "proxy") proxy_ = std::atoi(v.c_str());
    if (k == "drip") drip_ = std::atoi(v.c_str());
  }
  // All five values must come back nonzero; a missing one would leave its URL with port 0.
  if (!session_ || !https_ || !http_ || !proxy_ || !drip_) return ::testing::AssertionFailure() << "incomplete session: " << reply;
  return ::testing::AssertionSuccess();
}

std::string testServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(https_); }
std::string testServer::plainBaseURL() const { return "http://127.0.0.1:" + std::to_string(http_); }
std::string testServer::proxiedBaseURL() const {
  return std::string("https://") + proxyOnlyHost + ":" + std::to_string(https_);
}
std::string testServer::proxiedPlainBaseURL() const {
  return std::string("http://") + proxyOnlyHost + ":" + std::to_string(http_);
}
std::string testServer::proxyURL() const { return "http://127.0.0.1:" + std::to_string(proxy_); }
std::string testServer::drippingBaseURL() const { return "https://127.0.0.1:" + std::to_string(drip_); }

std::string testServer::control(const std::string& method, const std::string& path, const std::string& body) const {
  const serverLocation& where = locateServer();
  if (!where.controlPort) {
    ADD_FAILURE() << where.failure;
    return {};
  }
  const auto [status, reply] = controlRequest(where.controlPort, method, path, body);
  // The reply is returned even after a failed status, so callers parse whatever text came back.
  if (status != 200) ADD_FAILURE() << "test server control " << method << " " << path << ": " << status << " " << reply;
  return reply;
}

void testServer::script(const std::string& path, std::vector<scriptedReply> replies) {
  std::string body;
  addItem(body, "path", path);
  for (const auto& r : replies) {
    // An empty "reply" item marks where each reply's items begin, which keeps several replies in
    // one body apart.
    addItem(body, "reply", "");
    addItem(body, "status", std::to_string(r.status));
    for (const auto& [n, v] : r.headers) addItem(body, "header", n + ": " + v);
    addItem(body, "body", r.body);
    if (r.repeat != 1) addItem(body, "repeat", std::to_string(r.repeat));
    if (r.gzip) addItem(body, "gzip", "1");
    if (r.chunked) addItem(body, "chunked", "1");
    // chunkSize is sent with every reply, whether chunked or not.
    addItem(body, "chunkSize", std::to_string(r.chunkSize));
    if (r.noLength) addItem(body, "noLength", "1");
    if (r.delay.count() > 0) addItem(body, "delayMs", std::to_string(r.delay.count()));
    if (r.stallAt) {
      addItem(body, "stallAt", std::to_string(*r.stallAt));
      // A negative stallFor sends no stallMs, which the header defines as a stall until the
      // session ends.
      if (r.stallFor.count() >= 0) addItem(body, "stallMs", std::to_string(r.stallFor.count()));
    }
    if (r.closeAt) addItem(body, "closeAt", std::to_string(*r.closeAt));
    if (r.drip.count() > 0) addItem(body, "dripMs", std::to_string(r.drip.count()));
    if (r.neverAnswer) addItem(body, "neverAnswer", "1");
    if (r.close) addItem(body, "close", "1");
  }
  control("PUT", "/session/" + std::to_string(session_) + "/script", body);
}

std::vector<recordedRequest> testServer::requests() const {
  std::vector<item> items;
  // A malformed record still yields the items decoded before the point where decoding stopped.
  if (!decodeItems(control("GET", "/session/" + std::to_string(session_) + "/requests"), items))
    ADD_FAILURE() << "malformed request record from the test server";
  std::vector<recordedRequest> out;
  for (const auto& [k, v] : items) {
    if (k == "request") {
      out.emplace_back();
      continue;
    }
    // Items that come before the first "request" have no record to attach to and are skipped.
    if (out.empty()) continue;
    recordedRequest& r = out.back();
    if (k == "method") r.method = v;
    if (k == "target") r.target = v;
    if (k == "header") r.headers.push_back(splitHeader(v));
    if (k == "body") r.body = v;
    // Any tls value other than "1" counts as plain HTTP.
    if (k == "tls") r.overTLS = v == "1";
  }
  return out;
}

std::vector<recordedRequest> testServer::requests(const std::string& path) const {
  std::vector<recordedRequest> out;
  // requests() returns a temporary, so matching records are moved rather than copied.
  for (auto& r : requests())
    if (r.path() == path) out.push_back(std::move(r));
  return out;
}

std::vector<proxyRecord> testServer::proxyLog() const {
  std::vector<item> items;
  if (!decodeItems(control("GET", "/session/" + std::to_string(session_) + "/proxy"), items))
    ADD_FAILURE() << "malformed proxy record from the test server";
  std::vector<proxyRecord> out;
  for (const auto& [k, v] : items) {
    // The value of a request item is the request line, and its header items follow it.
    if (k == "request") out.push_back({v, {}});
    if (k == "header" && !out.empty()) out.back().headers.push_back(splitHeader(v));
  }
  return out;
}

}  // namespace korvanta::testing
