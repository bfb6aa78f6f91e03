#pragma once
// Undoes a gzip-encoded reply body as it arrives (zlib). We ask for gzip
// ourselves, and Wine's WinHTTP cannot decompress, so both backends hand us
// the raw bytes. Several gzip members in a row are one body, as in gzip -d.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace korvanta {

class gzipDecoder {
 public:
  // out gets each decoded piece and returns false to stop.
  explicit gzipDecoder(std::function<bool(std::string_view)> out);
  ~gzipDecoder();
  gzipDecoder(const gzipDecoder&) = delete;
  gzipDecoder& operator=(const gzipDecoder&) = delete;

  // Decodes the next raw piece. stopped is set when out asked to stop.
  error feed(std::string_view raw, bool& stopped);
  // The raw body ended: an error when the gzip data were cut short.
  error finish() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::function<bool(std::string_view)> out_;
};

}  // namespace korvanta
