#include "install/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "service/http.h"

namespace korvanta {

namespace {

// The target file, opened only once a 2xx reply has arrived.
class targetFile {
 public:
  ~targetFile() { close(); }

  error open(const std::string& path) {
    path_ = path;
#ifdef _WIN32
    // UTF-16 to the system: the path may hold umlauts and blanks.
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    f_ = _wfopen(native.c_str(), L"w+b");
#else
    f_ = std::fopen(path.c_str(), "w+b");  // mode 0666 before the umask
#endif
    if (!f_) return "open " + path + ": " + std::strerror(errno);
    // Unbuffered, so that a full disk shows as a write error at once rather
    // than at close, whose errors are ignored.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    return std::nullopt;
  }

  error write(std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), f_) != piece.size())
      return "write " + path_ + ": " + std::strerror(errno);
    return std::nullopt;
  }

  bool isOpen() const { return f_ != nullptr; }

  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
};

class downloadSink : public httpReplySink {
 public:
  explicit downloadSink(const std::string& path) : path_(path) {}

  bool onHead(int status, const httpHeaders&) override {
    success_ = status >= 200 && status <= 299;
    if (!success_) return true;
    fileError_ = file_.open(path_);
    return !fileError_;
  }

  bool onBody(std::string_view piece) override {
    if (!success_) {
      errorBody_.append(piece.substr(0, downloadErrorBodyCap - errorBody_.size()));
      return errorBody_.size() < downloadErrorBodyCap;
    }
    fileError_ = file_.write(piece);
    return !fileError_;
  }

  bool success() const { return success_; }
  const std::string& errorBody() const { return errorBody_; }
  const error& fileError() const { return fileError_; }
  void closeFile() { file_.close(); }

 private:
  const std::string& path_;
  bool success_ = false;
  targetFile file_;
  std::string errorBody_;
  error fileError_;
};

}  // namespace

error downloadFile(const std::string& url, const std::string& path, std::chrono::milliseconds limit) {
  httpRequest request;
  request.method = "GET";
  request.url = url;
  downloadSink sink(path);
  const httpResult r = httpExchange(request, httpOptions{limit, true}, sink);
  sink.closeFile();
  if (r.status == 0) return r.err;
  if (!sink.success()) {
    // A read error only shortens the text.
    return "Download fehlgeschlagen (HTTP " + std::to_string(r.status) + "): " + sink.errorBody();
  }
  if (sink.fileError()) return sink.fileError();
  return r.err;
}

}  // namespace korvanta
