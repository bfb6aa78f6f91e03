// libcurl backend of the Linux build: moves the bytes of one request and
// nothing else. Redirects, proxy choice, decompression and cookies stay off
// here; the portable exchange decides them.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/texts.h"
#include "service/http_backend.h"

namespace korvanta {

namespace {

struct curlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct curlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class transfer {
 public:
  explicit transfer(httpHopSink& sink) : sink_(sink) {}

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<transfer*>(self)->header(std::string_view(data, size * count));
  }
  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<transfer*>(self)->write(data, size * count);
  }

  bool gotHead = false;
  bool stopped = false;  // the sink asked to stop: not an error

 private:
  size_t header(std::string_view line) {
    const size_t all = line.size();
    if (gotHead) return all;  // trailers of a chunked body
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim 1xx reply may have come before.
      const size_t sp = line.find(' ');
      status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      headers_.clear();
      return all;
    }
    if (!line.empty()) {
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      return all;
    }
    // The blank line that ends a head.
    if (status_ >= 100 && status_ < 200) return all;
    gotHead = true;
    if (!sink_.onHead(status_, std::move(headers_))) {
      stopped = true;
      return 0;  // aborts the transfer
    }
    return all;
  }

  size_t write(const char* data, size_t len) {
    if (!sink_.onData(data, len)) {
      stopped = true;
      return 0;
    }
    return len;
  }

  httpHopSink& sink_;
  int status_ = 0;
  httpHeaders headers_;
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

httpHopResult performHop(const httpHop& hop, httpHopSink& sink) {
  globalInit();
  std::unique_ptr<CURL, curlEasyDeleter> easy(curl_easy_init());
  if (!easy) return {false, curlInitFailedText};
  CURL* c = easy.get();
  char errorText[CURL_ERROR_SIZE] = "";
  transfer t(sink);

  const std::string url = hop.url.text();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This build exists for tests: it honours SSL_CERT_FILE as OpenSSL-based
  // tools do, so a test run's own CA can stand in for the system's roots.
  // Verification itself is never switched off.
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile);

  // Our proxy choice only; "" keeps libcurl from reading the environment.
  std::string proxy;
  if (hop.proxy) proxy = "http://" + hop.proxy->address();
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  // NO_PROXY was applied when the proxy was chosen; libcurl would apply it a
  // second time by rules of its own (a leading dot also covering the domain
  // itself).
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (hop.proxy && hop.proxy->hasCredentials) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, hop.proxy->user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, hop.proxy->password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (hop.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.hasBody) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body.data());
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : hop.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // libcurl would add these on its own.
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  if (!findHeader(hop.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  std::unique_ptr<curl_slist, curlListDeleter> headerList(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &transfer::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &transfer::onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  // One limit for the whole transfer: libcurl checks it in every step.
  const long left = remainingMillis(hop.deadline);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left);

  const CURLcode rc = curl_easy_perform(c);
  if (t.stopped || rc == CURLE_OK) return {t.gotHead, std::nullopt};
  std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
  return {t.gotHead, text};
}

}  // namespace korvanta
