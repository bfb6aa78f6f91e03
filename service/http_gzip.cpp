/*
 * Decodes gzip data as it arrives, using zlib. feed runs each raw piece through inflate in 16 KiB
 * output chunks and passes every chunk to the out callback. finish, called afterwards, reports
 * whether the data ended inside a member. The state keeps the z_stream and three flags: whether
 * init succeeded, whether a member is open, and whether decoding has failed. A failure is sticky,
 * so every later feed returns the invalid-data error.
 */
#include "service/http_gzip.h"

#include <zlib.h>

#include <string>

#include "core/texts.h"

namespace korvanta {

struct gzipDecoder::state {
  z_stream z{};
  bool ready = false;
  bool inMember = false;  // a member has begun and not yet ended
  bool failed = false;
};

gzipDecoder::gzipDecoder(std::function<bool(std::string_view)> out) : s_(new state), out_(std::move(out)) {
  // 16 + MAX_WBITS: gzip wrapper only, no raw deflate or zlib format.
  s_->ready = inflateInit2(&s_->z, 16 + MAX_WBITS) == Z_OK;
}

gzipDecoder::~gzipDecoder() {
  if (s_->ready) inflateEnd(&s_->z);
}

error gzipDecoder::feed(std::string_view raw, bool& stopped) {
  stopped = false;
  if (!s_->ready || s_->failed) return std::string(gzipInvalidText);
  if (raw.empty()) return std::nullopt;
  z_stream& z = s_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  // Any non-empty piece counts as open until inflate reports the member's end; finish relies on
  // this flag.
  s_->inMember = true;
  unsigned char buf[16384];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buf - z.avail_out;
    if (produced > 0 && !out_(std::string_view(reinterpret_cast<char*>(buf), produced))) {
      stopped = true;
      return std::nullopt;
    }
    if (rc == Z_STREAM_END) {
      // The next bytes, if any, begin another member.
      inflateReset(&z);
      s_->inMember = z.avail_in > 0;
      if (z.avail_in == 0) return std::nullopt;
      continue;
    }
    // Z_BUF_ERROR is not treated as a failure, so it ends this feed quietly and the member stays
    // open for the next piece.
    if (rc == Z_BUF_ERROR) return std::nullopt;  // all input taken, no output pending
    if (rc != Z_OK) {
      s_->failed = true;
      return std::string(gzipInvalidText) + (z.msg ? std::string(" (") + z.msg + ")" : std::string());
    }
    // The input is used up and the last chunk did not fill the buffer, so inflate holds nothing
    // more for this piece.
    if (z.avail_in == 0 && z.avail_out != 0) return std::nullopt;
  }
}

error gzipDecoder::finish() const {
  if (s_->inMember) return std::string(gzipTruncatedText);
  return std::nullopt;
}

}  // namespace korvanta
