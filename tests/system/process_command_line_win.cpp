/*
 * Builds a command line with windowsCommandLine from arguments that are hard to quote: empty,
 * blanks, tabs, inner quotes, trailing backslashes, a UNC path and non-ASCII text. It widens that
 * line and splits it again with the system's CommandLineToArgvW, expecting the same list back.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "core/utf16.h"
#include "system/process.h"

namespace korvanta {
namespace {

// Every argument must come back unchanged from the system's own splitter.
TEST(ProcessCommandLine, CommandLineToArgvWGivesTheArgumentsBack) {
  const std::vector<std::string> arguments = {
      "",
      "plain",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"",
      "\"\"",
      "trailing\\",
      "trailing blank\\",
      "two trailing\\\\",
      "back\\\"quote",
      "back\\\\\"quote and blank",
      "\\\\server\\share\\",
      "C:\\users\\J\xC3\xBCrgen M\xC3\xBCller\\AppData\\Local\\Temp\\Korvanta-Setup-1.json",
      "  leading and trailing  ",
      "\\",
      "ends with quote\"",
  };
  // The first element only takes the program name's place and is skipped when comparing, so only
  // the arguments after it are checked.
  std::vector<std::string> line = {"powershell.exe"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const std::wstring wide = utf8ToWide(windowsCommandLine(line));
  int count = 0;
  wchar_t** split = CommandLineToArgvW(wide.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < count; ++i) back.push_back(wideToUtf8(split[i]));
  LocalFree(split);
  EXPECT_EQ(back, arguments);
}

}  // namespace
}  // namespace korvanta
