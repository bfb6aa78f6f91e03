#pragma once
// Lexical joining of paths in the platform's own form: Windows rules on
// Windows (win_path.h), POSIX rules elsewhere. Nothing here touches the file
// system.
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvanta {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char pathSeparator();

// Joins the non-empty elements with separator and cleans the result
// lexically: doubled separators, "." steps and ".." steps (against the element
// before them, never above the root) go. With '\\' the Windows rules of
// cleanWindowsPath apply (forward slashes become backslashes, a drive or share
// prefix stays).
std::string joinCleanPath(std::initializer_list<std::string_view> elements, char separator);
std::string joinCleanPath(std::initializer_list<std::string_view> elements);

}  // namespace korvanta
