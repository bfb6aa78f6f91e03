/*
 * Tests gzipDecoder, which takes a gzip body in pieces through feed, passes each decoded piece to
 * a callback and is closed with finish. A local gzip helper compresses with zlib. decode feeds a
 * fixed piece size and stops at the first error or once feed reports that the callback asked to
 * stop.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "service/http_gzip.h"

namespace korvanta {
namespace {

std::string gzip(const std::string& data) {
  z_stream z{};
  // 16 + MAX_WBITS makes deflate write a gzip header and trailer rather than a zlib wrapper.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The output is sized to deflateBound plus a margin so that the single Z_FINISH call completes;
  // it is then trimmed to total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct result {
  std::string out;
  error err;
};

// Feeds raw in pieces of `step` bytes, then finishes.
result decode(const std::string& raw, std::size_t step, std::size_t stopAfter = std::string::npos) {
  result r;
  // The callback returns false once the collected output reaches stopAfter; npos means it never
  // asks to stop.
  gzipDecoder d([&](std::string_view piece) {
    r.out.append(piece);
    return r.out.size() < stopAfter;
  });
  for (std::size_t i = 0; i < raw.size(); i += step) {
    bool stopped = false;
    // substr clamps the last piece, so 100000 raw bytes fed in steps of 7 end with a piece of 5
    // bytes.
    r.err = d.feed(std::string_view(raw).substr(i, step), stopped);
    if (r.err || stopped) return r;
  }
  r.err = d.finish();
  return r;
}

TEST(HttpGzip, DecodesWholeCutAndConcatenatedBodies) {
  const std::string text(100000, 'x');
  const std::string one = gzip(text);
  // Two gzip members back to back must decode as one continuous output.
  const std::string two = gzip("first ") + gzip("second");
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
    SCOPED_TRACE(step);
    result r = decode(one, step);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, text);

    r = decode(two, step);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "first second");

    // Dropping the last 4 bytes cuts into the gzip trailer, so finish must report an error.
    EXPECT_TRUE(decode(one.substr(0, one.size() - 4), step).err) << "cut before the trailer";
    EXPECT_TRUE(decode(one + "junk!", step).err) << "bytes after the end that are no gzip";
    EXPECT_TRUE(decode("plain text, not gzip", step).err);
  }
  EXPECT_FALSE(decode("", 1).err) << "an empty body is an empty body";
}

TEST(HttpGzip, StopsWhenTheReceiverHasEnough) {
  const std::string raw = gzip(std::string(1 << 20, 'y'));
  const result r = decode(raw, raw.size(), 1000);
  EXPECT_FALSE(r.err);
  EXPECT_GE(r.out.size(), 1000u);
  // A 1 MiB body decoded in one feed may overshoot the 1000-byte stop by at most one decoded piece
  // of up to 16384 bytes.
  EXPECT_LE(r.out.size(), 1000u + 16384u) << "no more than one piece beyond";
}

}  // namespace
}  // namespace korvanta
