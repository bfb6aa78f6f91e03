/*
 * Joins path elements lexically in the platform's form: joinCleanPath puts one separator between
 * the non-empty elements, then hands the whole string to cleanWindowsPath for a backslash or to
 * cleanPosixPath otherwise, which splits it into steps and rebuilds it. Nothing here touches the
 * file system.
 */
#include "system/native_path.h"

#include <vector>

#include "system/win_path.h"

namespace korvanta {

char pathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

namespace {

// The POSIX twin of cleanWindowsPath.
std::string cleanPosixPath(std::string_view rest) {
  const char separator = '/';
  const bool rooted = !rest.empty() && rest[0] == separator;
  std::vector<std::string_view> steps;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == separator) ++i;
    std::size_t end = i;
    while (end < rest.size() && rest[end] != separator) ++end;
    const std::string_view step = rest.substr(i, end - i);
    i = end;
    if (step.empty() || step == ".") continue;
    // A ".." with nothing to cancel is kept in a relative path and dropped in a rooted one:
    // "a/../../b" gives "../b", while "/../b" gives "/b".
    if (step == "..") {
      if (!steps.empty() && steps.back() != "..") {
        steps.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    steps.push_back(step);
  }
  std::string out;
  if (rooted) out.push_back(separator);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (s > 0) out.push_back(separator);
    out += steps[s];
  }
  // A relative input that cancels out entirely, such as "a/..", gives "."; a rooted one keeps its
  // "/".
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

std::string joinCleanPath(std::initializer_list<std::string_view> elements, char separator) {
  std::string joined;
  for (const auto element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined.push_back(separator);
    joined += element;
  }
  // When every element is empty, the result is an empty string, not ".".
  if (joined.empty()) return {};
  return separator == '\\' ? cleanWindowsPath(joined) : cleanPosixPath(joined);
}

std::string joinCleanPath(std::initializer_list<std::string_view> elements) {
  return joinCleanPath(elements, pathSeparator());
}

}  // namespace korvanta
