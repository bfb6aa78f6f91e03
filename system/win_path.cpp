#include "system/win_path.h"

#include <vector>

namespace korvanta {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return 2;
  // UNC: two separators, a server name, one separator, a share name.
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  std::size_t i = 3;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1])) return 0;
  i += 1;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  return i;
}

std::string cleanWindowsPath(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::string out(path.substr(0, volLen));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // A bare UNC volume stays as it is; "C:" means the current folder of C.
    if (volLen > 2) return out;
    return out + ".";
  }
  const bool rooted = isSeparator(rest[0]);

  // Element boundaries of what is kept so far; ".." elements of a relative
  // path that had nothing to remove are kept and never removed later.
  std::vector<std::string_view> kept;
  std::size_t keptDotDots = 0;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept.size() > keptDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++keptDotDots;
      }
      continue;
    }
    kept.push_back(element);
  }

  if (rooted) out += '\\';
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '\\';
    out += kept[k];
  }
  if (kept.empty() && !rooted) out += '.';
  return out;
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '\\';
  joined += name;
  return cleanWindowsPath(joined);
}

std::string containmentPrefix(std::string_view folder) {
  std::string prefix = cleanWindowsPath(folder);
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return prefix;
}

bool isContained(std::string_view prefix, std::string_view candidate) {
  return candidate.size() >= prefix.size() && candidate.substr(0, prefix.size()) == prefix;
}

}  // namespace korvanta
