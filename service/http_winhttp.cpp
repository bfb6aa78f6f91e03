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

#include "service/http_backend.h"

namespace korvanta {

namespace {

class internetHandle {
 public:
  explicit internetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~internetHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// WinHTTP widens header bytes one by one; narrowing them the same way gives
// the bytes the server sent.
std::string headerBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    if (c < 0x100) {
      out += static_cast<char>(c);
    } else {
      out += utf8(std::wstring_view(&c, 1));
    }
  }
  return out;
}

// The system's text for a WinHTTP (12xxx) or other Windows error code.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                 nullptr);
  std::string text;
  if (n > 0 && buffer) text = utf8(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "WinHTTP-Fehler " + std::to_string(code);
  return text;
}

error lastError() { return errorText(GetLastError()); }

// Gives the next blocking call the time left; false once it has run out.
bool armTimeouts(HINTERNET request, std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  const int ms = static_cast<int>(remainingMillis(deadline));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  DWORD responseTimeout = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
  return true;
}

void setOption(HINTERNET h, DWORD option, DWORD value) { WinHttpSetOption(h, option, &value, sizeof value); }

bool queryStatus(HINTERNET request, int& status) {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  status = static_cast<int>(code);
  return true;
}

httpHeaders queryHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  httpHeaders headers;
  if (size == 0) return headers;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(),
                           &size, WINHTTP_NO_HEADER_INDEX))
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
  const error timedOut = errorText(ERROR_WINHTTP_TIMEOUT);
  const std::wstring agent = wide(httpUserAgent);
  const std::wstring proxyName = hop.proxy ? wide(hop.proxy->address()) : std::wstring();
  // A named proxy or none at all: WINHTTP_ACCESS_TYPE_DEFAULT_PROXY would
  // bring in the system's settings, which are not ours to use.
  internetHandle session(WinHttpOpen(agent.c_str(),
                                     hop.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     hop.proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {false, lastError()};
  // Offered where WinHTTP can; a system that cannot (Wine) just says no.
  setOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);

  internetHandle connection(WinHttpConnect(session.get(), wide(hop.url.host).c_str(), hop.url.port, 0));
  if (!connection) return {false, lastError()};
  const bool https = hop.url.scheme == "https";
  // The target is escaped already; WinHTTP must not escape it again.
  internetHandle request(WinHttpOpenRequest(
      connection.get(), wide(hop.method).c_str(), wide(hop.url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!request) return {false, lastError()};
  setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
  setOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);

  std::wstring headers;
  for (const auto& [name, value] : hop.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return {false, lastError()};

  const DWORD bodyLength = hop.hasBody ? static_cast<DWORD>(hop.body.size()) : 0;
  LPVOID body = hop.hasBody && !hop.body.empty() ? const_cast<char*>(hop.body.data()) : WINHTTP_NO_REQUEST_DATA;
  int status = 0;
  for (bool answeredChallenge = false;;) {
    if (!armTimeouts(request.get(), hop.deadline)) return {false, timedOut};
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodyLength, bodyLength, 0))
      return {false, lastError()};
    if (!armTimeouts(request.get(), hop.deadline)) return {false, timedOut};
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return {false, lastError()};
    if (!queryStatus(request.get(), status)) return {false, lastError()};
    // A proxy that asks for credentials gets those of the proxy URL, once.
    if (status == 407 && hop.proxy && hop.proxy->hasCredentials && !answeredChallenge) {
      answeredChallenge = true;
      if (WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                wide(hop.proxy->user).c_str(), wide(hop.proxy->password).c_str(), nullptr))
        continue;
    }
    break;
  }

  if (!sink.onHead(status, queryHeaders(request.get()))) return {true, std::nullopt};
  std::vector<char> buffer(65536);
  for (;;) {
    if (!armTimeouts(request.get(), hop.deadline)) return {true, timedOut};
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return {true, lastError()};
    if (got == 0) return {true, std::nullopt};
    if (!sink.onData(buffer.data(), got)) return {true, std::nullopt};
  }
}

}  // namespace korvanta
