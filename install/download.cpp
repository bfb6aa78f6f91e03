#include "install/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/texts.h"
#include "system/held_file.h"
#include "service/http.h"

namespace korvanta {

namespace {

// Where a 2xx reply's body goes; opened only once such a reply has arrived.
class downloadTarget {
 public:
  virtual ~downloadTarget() = default;
  virtual error open() = 0;
  virtual error write(std::string_view piece) = 0;
  virtual void close() = 0;
};

// A file by its name, created or truncated; it stays after the call.
class namedTarget : public downloadTarget {
 public:
  explicit namedTarget(const std::string& path) : path_(path) {}
  ~namedTarget() override { close(); }

  error open() override {
#ifdef _WIN32
    // UTF-16 to the system: the path may hold umlauts and blanks.
    const std::filesystem::path native(std::u8string(path_.begin(), path_.end()));
    f_ = _wfopen(native.c_str(), L"w+b");
#else
    f_ = std::fopen(path_.c_str(), "w+b");  // mode 0666 before the umask
#endif
    if (!f_) return fileNotCreatedText(path_, std::strerror(errno));
    // Unbuffered, so that a full disk shows as a write error at once rather
    // than at close, whose errors are ignored.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    return std::nullopt;
  }

  error write(std::string_view piece) override {
    if (std::fwrite(piece.data(), 1, piece.size(), f_) != piece.size())
      return fileNotWrittenText(path_, std::strerror(errno));
    return std::nullopt;
  }

  void close() override {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

 private:
  const std::string& path_;
  std::FILE* f_ = nullptr;
};

// The run's archive: created fresh and kept open for the extraction.
class heldTarget : public downloadTarget {
 public:
  heldTarget(heldFile& file, const std::string& path) : file_(file), path_(path) {}
  error open() override { return file_.create(path_); }
  error write(std::string_view piece) override { return file_.write(piece.data(), piece.size()); }
  void close() override {}

 private:
  heldFile& file_;
  const std::string& path_;
};

class downloadSink : public httpReplySink {
 public:
  explicit downloadSink(downloadTarget& target) : target_(target) {}

  bool onHead(int status, const httpHeaders&) override {
    success_ = status >= 200 && status <= 299;
    if (!success_) return true;
    fileError_ = target_.open();
    return !fileError_;
  }

  bool onBody(std::string_view piece) override {
    if (!success_) {
      errorBody_.append(piece.substr(0, downloadErrorBodyCap - errorBody_.size()));
      return errorBody_.size() < downloadErrorBodyCap;
    }
    fileError_ = target_.write(piece);
    return !fileError_;
  }

  bool success() const { return success_; }
  const std::string& errorBody() const { return errorBody_; }
  const error& fileError() const { return fileError_; }

 private:
  downloadTarget& target_;
  bool success_ = false;
  std::string errorBody_;
  error fileError_;
};

error download(const std::string& url, downloadTarget& target, std::chrono::milliseconds limit) {
  httpRequest request;
  request.method = "GET";
  request.url = url;
  downloadSink sink(target);
  const httpResult r = httpExchange(request, httpOptions{limit, true}, sink);
  target.close();
  if (r.status == 0) return r.err;
  if (!sink.success()) {
    // A read error only shortens the text.
    return refusedDownloadText(r.status, sink.errorBody());
  }
  if (sink.fileError()) return sink.fileError();
  return r.err;
}

}  // namespace

error downloadFile(const std::string& url, const std::string& path, std::chrono::milliseconds limit) {
  namedTarget target(path);
  return download(url, target, limit);
}

error downloadFile(const std::string& url, heldFile& file, const std::string& path, std::chrono::milliseconds limit) {
  heldTarget target(file, path);
  return download(url, target, limit);
}

}  // namespace korvanta
