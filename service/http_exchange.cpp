#include <algorithm>
#include <memory>

#include "service/http.h"
#include "service/http_backend.h"
#include "service/http_gzip.h"
#include "service/http_proxy.h"
#include "service/http_url.h"

namespace korvanta {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void removeHeader(httpHeaders& headers, std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return equalsIgnoreCase(h.first, name); }),
                headers.end());
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sits between a backend and the caller's sink for one hop: recognises a
// redirect, undoes gzip, and checks that a body announced with a length
// arrived whole, whichever backend moved it.
class hopReader : public httpHopSink {
 public:
  hopReader(const std::string& method, httpReplySink& sink) : method_(method), sink_(sink) {}

  bool onHead(int status, httpHeaders headers) override {
    status_ = status;
    if (isRedirect(status)) {
      const std::string* location = findHeader(headers, "Location");
      if (location && !trimBlanks(*location).empty()) {
        location_ = std::string(trimBlanks(*location));
        redirect_ = true;
        return false;
      }
    }
    bodyless_ = method_ == "HEAD" || status == 204 || status == 304;
    const std::string* length = findHeader(headers, "Content-Length");
    if (length && !findHeader(headers, "Transfer-Encoding")) {
      const std::string_view digits = trimBlanks(*length);
      if (!digits.empty() && digits.size() <= 18 && digits.find_first_not_of("0123456789") == std::string_view::npos)
        announced_ = std::stoull(std::string(digits));
    }
    const std::string* encoding = findHeader(headers, "Content-Encoding");
    if (encoding && equalsIgnoreCase(trimBlanks(*encoding), "gzip")) {
      gzip_ = std::make_unique<gzipDecoder>([this](std::string_view piece) { return sink_.onBody(piece); });
      // What the caller sees is the decoded body.
      removeHeader(headers, "Content-Encoding");
      removeHeader(headers, "Content-Length");
    }
    if (!sink_.onHead(status, headers)) {
      callerStopped_ = true;
      return false;
    }
    return true;
  }

  bool onData(const char* data, std::size_t len) override {
    received_ += len;
    if (gzip_) {
      bool stopped = false;
      if (error e = gzip_->feed(std::string_view(data, len), stopped)) {
        readError_ = e;
        return false;
      }
      callerStopped_ = stopped;
      return !stopped;
    }
    if (!sink_.onBody(std::string_view(data, len))) {
      callerStopped_ = true;
      return false;
    }
    return true;
  }

  // After a hop that ended without a transport error.
  error bodyError() const {
    if (readError_) return readError_;
    if (callerStopped_ || bodyless_) return std::nullopt;
    if (announced_ && received_ < *announced_)
      return "Verbindung beendet, bevor die Antwort vollständig war (" + std::to_string(received_) + " von " +
             std::to_string(*announced_) + " Bytes)";
    if (gzip_) return gzip_->finish();
    return std::nullopt;
  }

  int status() const { return status_; }
  bool redirect() const { return redirect_; }
  const std::string& location() const { return location_; }

 private:
  const std::string& method_;
  httpReplySink& sink_;
  int status_ = 0;
  bool redirect_ = false;
  std::string location_;
  bool bodyless_ = false;
  std::optional<unsigned long long> announced_;
  unsigned long long received_ = 0;
  std::unique_ptr<gzipDecoder> gzip_;
  bool callerStopped_ = false;
  error readError_;
};

std::string limitText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

const std::string* findHeader(const httpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.first, name)) return &h.second;
  return nullptr;
}

long remainingMillis(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max<long>(1, static_cast<long>(std::min<long long>(left.count(), 0x7FFFFFFF)));
}

httpResult httpExchange(const httpRequest& request, const httpOptions& options, httpReplySink& sink) {
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  httpURL url;
  if (error e = parseURL(request.url, url)) return {0, e};
  if (options.httpsOnly && url.scheme != "https") return {0, "Adresse ist nicht https: " + url.text()};

  std::string method = request.method;
  bool hasBody = method != "GET" && method != "HEAD";
  std::string body = hasBody ? request.body : std::string();
  httpHeaders extra = request.headers;
  const proxyEnvironment env = proxyEnvironmentNow();

  for (int redirects = 0;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return {0, "Zeitüberschreitung: keine Antwort innerhalb von " + limitText(options.limit)};
    httpHop hop;
    if (error e = chooseProxy(url, env, hop.proxy)) return {0, e};
    hop.method = method;
    hop.url = url;
    hop.headers = {{"User-Agent", httpUserAgent}, {"Accept-Encoding", "gzip"}};
    hop.headers.insert(hop.headers.end(), extra.begin(), extra.end());
    hop.hasBody = hasBody;
    hop.body = body;
    hop.deadline = deadline;

    hopReader reader(method, sink);
    const httpHopResult r = performHop(hop, reader);
    if (reader.redirect()) {
      if (++redirects > httpMaxRedirects)
        return {0, "zu viele Weiterleitungen (mehr als " + std::to_string(httpMaxRedirects) + ")"};
      httpURL next;
      if (error e = resolveLocation(url, reader.location(), next))
        return {0, "ungültige Weiterleitung \"" + reader.location() + "\": " + *e};
      if (options.httpsOnly && next.scheme != "https")
        return {0, "Weiterleitung auf eine Adresse ohne https abgelehnt: " + next.text()};
      const int status = reader.status();
      if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
        // The request becomes a GET without body; its body headers go too.
        method = "GET";
        hasBody = false;
        body.clear();
        removeHeader(extra, "Content-Type");
        removeHeader(extra, "Content-Length");
      }
      url = std::move(next);
      continue;
    }
    if (!r.gotHead) return {0, r.err ? r.err : error("keine Antwort vom Server")};
    if (r.err) return {reader.status(), r.err};
    return {reader.status(), reader.bodyError()};
  }
}

}  // namespace korvanta
