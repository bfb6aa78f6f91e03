#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/texts.h"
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
      return replyCutShortText(received_, *announced_);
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

std::string noReplyInTime(std::chrono::milliseconds limit) { return noReplyInTimeText(limitText(limit)); }

std::string replyNotCompleteInTime(std::chrono::milliseconds limit) {
  return replyNotCompleteInTimeText(limitText(limit));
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

namespace {

// Follows redirects hop by hop until the final reply; runs on the helper
// thread of one exchange.
httpResult runExchange(const httpRequest& request, const httpOptions& options, const proxyEnvironment& env,
                       std::chrono::steady_clock::time_point deadline, httpReplySink& sink) {
  httpURL url;
  if (error e = parseURL(request.url, url)) return {0, e};
  if (options.httpsOnly && url.scheme != "https") return {0, notHttpsText(url.text())};

  std::string method = request.method;
  bool hasBody = method != "GET" && method != "HEAD";
  std::string body = hasBody ? request.body : std::string();
  httpHeaders extra = request.headers;

  for (int redirects = 0;;) {
    if (std::chrono::steady_clock::now() >= deadline) return {0, noReplyInTime(options.limit)};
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
        return {0, tooManyRedirectsText(httpMaxRedirects)};
      httpURL next;
      if (error e = resolveLocation(url, reader.location(), next))
        return {0, invalidRedirectText(reader.location(), *e)};
      if (options.httpsOnly && next.scheme != "https")
        return {0, redirectNotHttpsText(next.text())};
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
    if (!r.gotHead) return {0, r.err ? r.err : error(noReplyText)};
    if (r.err) return {reader.status(), r.err};
    return {reader.status(), reader.bodyError()};
  }
}

std::atomic<int> helpersRunning{0};

// What the caller and the helper thread of one exchange share. Whichever of
// them ends last frees it; the backend's handles live and die on the helper.
struct exchangeContext {
  httpRequest request;
  httpOptions options;
  proxyEnvironment env;
  std::chrono::steady_clock::time_point deadline;

  // The gate: the caller's sink is called only under mu and only while the
  // caller still waits. Once it has left, sink points at nothing.
  std::mutex mu;
  std::condition_variable ended;
  httpReplySink* sink = nullptr;
  bool callerLeft = false;
  bool finished = false;
  int headStatus = 0;  // the final reply's status once the sink had its head
  httpResult result;
};

// The sink the helper sees: everything passes the gate, and after the
// deadline nothing gets through, which also makes the helper stop reading.
class gatedSink : public httpReplySink {
 public:
  explicit gatedSink(exchangeContext& ctx) : ctx_(ctx) {}
  bool onHead(int status, const httpHeaders& headers) override {
    std::lock_guard lock(ctx_.mu);
    if (ctx_.callerLeft) return false;
    ctx_.headStatus = status;
    return ctx_.sink->onHead(status, headers);
  }
  bool onBody(std::string_view piece) override {
    std::lock_guard lock(ctx_.mu);
    if (ctx_.callerLeft) return false;
    return ctx_.sink->onBody(piece);
  }

 private:
  exchangeContext& ctx_;
};

// Takes its own reference, dropped before the thread counts itself out.
void runOnHelper(std::shared_ptr<exchangeContext> ctx) {
  gatedSink sink(*ctx);
  httpResult result = runExchange(ctx->request, ctx->options, ctx->env, ctx->deadline, sink);
  std::lock_guard lock(ctx->mu);
  ctx->result = std::move(result);
  ctx->finished = true;
  ctx->ended.notify_all();
}

}  // namespace

int httpExchangesInFlight() { return helpersRunning.load(); }

// A blocking call of a backend may outlast the deadline by far (WinHTTP
// restarts its receive time-out at every packet, and one WinHttpSendRequest
// holds resolving, connecting and the whole TLS handshake), and closing its
// handle from another thread does not reliably end it. So the exchange runs
// on a helper thread, and the caller simply stops waiting at the deadline.
httpResult httpExchange(const httpRequest& request, const httpOptions& options, httpReplySink& sink) {
  auto ctx = std::make_shared<exchangeContext>();
  ctx->request = request;
  ctx->options = options;
  ctx->env = proxyEnvironmentNow();
  ctx->deadline = std::chrono::steady_clock::now() + options.limit;
  ctx->sink = &sink;
  try {
    ++helpersRunning;
    std::thread([ctx]() mutable {
      runOnHelper(std::move(ctx));
      --helpersRunning;
    }).detach();
  } catch (const std::system_error& e) {
    --helpersRunning;
    return {0, requestNotStartedText(e.what())};
  }

  std::unique_lock lock(ctx->mu);
  const bool finished = ctx->ended.wait_until(lock, ctx->deadline, [&] { return ctx->finished; });
  if (!finished) {
    ctx->callerLeft = true;
    ctx->sink = nullptr;
    if (ctx->headStatus == 0) return {0, noReplyInTime(options.limit)};
    return {ctx->headStatus, replyNotCompleteInTime(options.limit)};
  }
  httpResult result = std::move(ctx->result);
  // A backend's failure that comes as the time runs out is the time-out,
  // whatever the backend called it, so both backends read the same.
  if (result.err && std::chrono::steady_clock::now() >= ctx->deadline)
    result.err = result.status == 0 ? noReplyInTime(options.limit) : replyNotCompleteInTime(options.limit);
  return result;
}

}  // namespace korvanta
