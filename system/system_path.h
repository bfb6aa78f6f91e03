#pragma once
// Windows only: paths as the system must get them, and where a name really
// leads.
#include <string>

namespace korvanta {

// A cleaned Windows-form path (win_path.h) as the system must get it. Fully
// qualified paths take the \\?\ form (\\?\UNC\ for a share), where Windows
// takes every element literally: trailing dots and blanks and names like CON
// stay what the lexical rules saw, and long paths work. A path that is not
// fully qualified cannot take that form and goes as it is.
std::wstring systemPath(const std::string& windowsPath);

// True when the object opened by the name at path (a \\?\ path from
// systemPath, of a file or folder that exists) is not the entry of that name
// in its folder: the system reports it somewhere else. Under Wine a host link
// to a file shows only this way; it carries no reparse point attribute, and
// Wine removes, renames and changes what such a link leads to. False when the
// places cannot be read.
bool nameLeadsElsewhere(const std::wstring& path);

}  // namespace korvanta
