#pragma once
// Fetches the connector package into a local file. Runs on the installation
// worker and blocks it until the exchange ends, at most `limit`. Keeps
// nothing between calls and never removes `path`: that is the caller's task,
// also after a failure.
#include <chrono>
#include <string>

#include "core/error.h"
#include "system/held_file.h"

namespace korvanta {

inline constexpr std::chrono::milliseconds downloadLimit{90000};
// A failure reply shows at most this many of its first body bytes.
inline constexpr std::size_t downloadErrorBodyCap = 2048;

// url: an absolute https URL; a redirect elsewhere than https is refused.
// path: UTF-8. Only a 2xx reply creates or truncates the file (0666, an
// ordinary file on Windows), and its body is streamed into it. Errors: the
// client's own when no final reply came (nothing at path); "Download
// fehlgeschlagen (HTTP %d): %s" with up to downloadErrorBodyCap body bytes
// taken unchanged for any other status (path untouched); the file system's
// when path cannot be opened; the copy's when the body breaks off (the partly
// written file stays).
error downloadFile(const std::string& url, const std::string& path, std::chrono::milliseconds limit = downloadLimit);

// The installation run's form: the same exchange, but the first 2xx reply
// creates path fresh as file (heldFile::create: an existing file or a link at
// that name is the file system's error) and the body stays in that one
// handle, open for the extraction. After a failure the caller's file may
// hold what arrived; it goes when file closes.
error downloadFile(const std::string& url, heldFile& file, const std::string& path,
                   std::chrono::milliseconds limit = downloadLimit);

}  // namespace korvanta
