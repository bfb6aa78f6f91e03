// WinHTTP backend of the Windows build: moves the bytes of one request and
// nothing else. Its own redirects and cookies are off, the proxy is the one
// the portable code chose (never the system's WinHTTP settings), and every
// blocking call gets the time left until the deadline, set again before each
// call because WinHTTP applies its time-outs per operation.
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/texts.h"
#include "core/utf16.h"
#include "service/http_backend.h"
#include "service/winhttp_api.h"

namespace korvanta {

namespace {

class internetHandle {
 public:
  explicit internetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~internetHandle() {
    if (h_) winhttp().WinHttpCloseHandle(h_);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// WinHTTP widens header bytes one by one; narrowing them the same way gives
// the bytes the server sent.
std::string headerBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    if (c < 0x100) {
      out += static_cast<char>(c);
    } else {
      out += wideToUtf8(std::wstring_view(&c, 1));
    }
  }
  return out;
}

// The English texts of WinHTTP and Winsock for the codes a transfer meets,
// for systems whose winhttp.dll carries no message table (Wine).
const char* knownText(DWORD code) {
  switch (code) {
    case 12002: return "The operation timed out";
    case 12004: return "An internal error occurred in the Microsoft Windows HTTP Services";
    case 12005: return "The URL is invalid";
    case 12006: return "The URL does not use a recognized protocol";
    case 12007: return "The server name or address could not be resolved";
    case 12017: return "The operation has been canceled";
    case 12029: return "A connection with the server could not be established";
    case 12030: return "The connection with the server was terminated abnormally";
    case 12037: return "The date in the certificate is invalid or has expired";
    case 12038: return "The host name in the certificate is invalid or does not match";
    case 12044: return "A certificate is required to complete client authentication";
    case 12045: return "The certificate authority is invalid or incorrect";
    case 12152: return "The server returned an invalid or unrecognized response";
    case 12157: return "An error occurred in the secure channel support";
    case 12169: return "The certificate is invalid";
    case 12170: return "The certificate has been revoked";
    case 12175: return "A security error occurred";
    case 10053: return "An established connection was aborted by the software in your host machine";
    case 10054: return "An existing connection was forcibly closed by the remote host";
    case 10060: return "A connection attempt failed because the connected party did not properly respond after a period of time";
    case 10061: return "No connection could be made because the target machine actively refused it";
    default: return nullptr;
  }
}

// The system's text for a WinHTTP (12xxx) or other Windows error code.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                 nullptr);
  std::string text;
  if (n > 0 && buffer) text = wideToUtf8(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) {
    const char* known = knownText(code);
    text = known ? std::string(known) + " (" + std::to_string(code) + ")" : winhttpErrorText(code);
  }
  return text;
}

// The error of the call that just failed; once the deadline has passed it is
// the time-out, whatever code the system chose for it (Wine reports a read
// that timed out as a Winsock error).
error failure(std::chrono::steady_clock::time_point deadline) {
  const DWORD code = GetLastError();
  if (std::chrono::steady_clock::now() >= deadline) return errorText(ERROR_WINHTTP_TIMEOUT);
  return errorText(code);
}

// Gives the next blocking call the time left; false once it has run out.
bool armTimeouts(HINTERNET request, std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  const int ms = static_cast<int>(remainingMillis(deadline));
  winhttp().WinHttpSetTimeouts(request, ms, ms, ms, ms);
  DWORD responseTimeout = static_cast<DWORD>(ms);
  winhttp().WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                             sizeof responseTimeout);
  return true;
}

void setOption(HINTERNET h, DWORD option, DWORD value) { winhttp().WinHttpSetOption(h, option, &value, sizeof value); }

bool queryStatus(HINTERNET request, int& status) {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  status = static_cast<int>(code);
  return true;
}

httpHeaders queryHeaders(HINTERNET request) {
  DWORD size = 0;
  winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  httpHeaders headers;
  if (size == 0) return headers;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                     buffer.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return headers;
  const std::string raw = headerBytes(std::wstring_view(buffer.data(), size / sizeof(wchar_t)));
  std::size_t pos = raw.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    headers.emplace_back(line.substr(0, colon), value);
  }
  return headers;
}

}  // namespace

httpHopResult performHop(const httpHop& hop, httpHopSink& sink) {
  if (const error unbound = loadWinHttp()) return {false, unbound};
  const error timedOut = errorText(ERROR_WINHTTP_TIMEOUT);
  const std::wstring agent = utf8ToWide(httpUserAgent);
  const std::wstring proxyName = hop.proxy ? utf8ToWide(hop.proxy->address()) : std::wstring();
  // A named proxy or none at all: WINHTTP_ACCESS_TYPE_DEFAULT_PROXY would
  // bring in the system's settings, which are not ours to use.
  internetHandle session(
      winhttp().WinHttpOpen(agent.c_str(), hop.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                            hop.proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {false, failure(hop.deadline)};
  // Offered where WinHTTP can; a system that cannot (Wine) just says no.
  setOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);

  internetHandle connection(
      winhttp().WinHttpConnect(session.get(), utf8ToWide(hop.url.host).c_str(), hop.url.port, 0));
  if (!connection) return {false, failure(hop.deadline)};
  const bool https = hop.url.scheme == "https";
  // The target is escaped already; WinHTTP must not escape it again.
  internetHandle request(winhttp().WinHttpOpenRequest(
      connection.get(), utf8ToWide(hop.method).c_str(), utf8ToWide(hop.url.target).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!request) return {false, failure(hop.deadline)};
  setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
  setOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);

  std::wstring headers;
  for (const auto& [name, value] : hop.headers) headers += utf8ToWide(name) + L": " + utf8ToWide(value) + L"\r\n";
  if (!headers.empty() && !winhttp().WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(-1),
                                                              WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return {false, failure(hop.deadline)};

  const DWORD bodyLength = hop.hasBody ? static_cast<DWORD>(hop.body.size()) : 0;
  LPVOID body = hop.hasBody && !hop.body.empty() ? const_cast<char*>(hop.body.data()) : WINHTTP_NO_REQUEST_DATA;
  int status = 0;
  for (bool answeredChallenge = false;;) {
    if (!armTimeouts(request.get(), hop.deadline)) return {false, timedOut};
    if (!winhttp().WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodyLength, bodyLength, 0))
      return {false, failure(hop.deadline)};
    if (!armTimeouts(request.get(), hop.deadline)) return {false, timedOut};
    if (!winhttp().WinHttpReceiveResponse(request.get(), nullptr)) return {false, failure(hop.deadline)};
    if (!queryStatus(request.get(), status)) return {false, failure(hop.deadline)};
    // A proxy that asks for credentials gets those of the proxy URL, once.
    if (status == 407 && hop.proxy && hop.proxy->hasCredentials && !answeredChallenge) {
      answeredChallenge = true;
      if (winhttp().WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                          utf8ToWide(hop.proxy->user).c_str(),
                                          utf8ToWide(hop.proxy->password).c_str(), nullptr))
        continue;
    }
    break;
  }
  // A tunnel the proxy refused is no reply of the server (libcurl says the
  // same), whatever WinHTTP makes of the proxy's 407.
  if (status == 407 && hop.proxy && https) return {false, proxyLoginText};

  if (!sink.onHead(status, queryHeaders(request.get()))) return {true, std::nullopt};
  // Ask what has arrived, then read just that: a read of a bigger buffer may
  // wait for it to fill (Wine), holding back bytes already received.
  std::vector<char> buffer(65536);
  for (;;) {
    if (!armTimeouts(request.get(), hop.deadline)) return {true, timedOut};
    DWORD available = 0;
    if (!winhttp().WinHttpQueryDataAvailable(request.get(), &available)) return {true, failure(hop.deadline)};
    if (available == 0) return {true, std::nullopt};
    if (!armTimeouts(request.get(), hop.deadline)) return {true, timedOut};
    DWORD got = 0;
    const DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    if (!winhttp().WinHttpReadData(request.get(), buffer.data(), want, &got)) return {true, failure(hop.deadline)};
    if (got == 0) return {true, std::nullopt};
    if (!sink.onData(buffer.data(), got)) return {true, std::nullopt};
  }
}

}  // namespace korvanta
