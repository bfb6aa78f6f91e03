#pragma once
// Lexical Windows path rules, the same on every system: nothing here touches
// the file system. Backslash and forward slash both separate elements; every
// path these functions produce uses backslashes only.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvanta {

// Length of the volume at the start of path: a drive letter with its colon
// ("C:"), or a UNC prefix of two separators, server and share
// ("\\server\share"); 0 when there is none.
std::size_t volumeLength(std::string_view path);

// The volume stays (its forward slashes become backslashes); a separator
// right after it makes the path rooted; empty and "." elements are dropped;
// ".." removes the element before it, is dropped at the root and kept in a
// relative path with nothing left to remove. No trailing separator except in
// a bare root; an empty relative result is ".".
std::string cleanWindowsPath(std::string_view path);

// dir, one backslash and name exactly as given, cleaned: a leading separator
// or a drive letter inside name therefore stays below dir.
std::string joinWindowsPath(std::string_view dir, std::string_view name);

// The cleaned folder followed by one backslash (a bare root keeps the one it
// has), which every path inside the folder begins with.
std::string containmentPrefix(std::string_view folder);

// True when candidate lies in the folder of prefix: at least as long and
// beginning with it, byte for byte. A folder's candidate carries a trailing
// backslash, so that the folder itself passes while a file of its name does not.
bool isContained(std::string_view prefix, std::string_view candidate);

}  // namespace korvanta
