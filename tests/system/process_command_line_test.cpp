#include <gtest/gtest.h>

#include "install/install_run.h"
#include "system/process.h"

namespace korvanta {
namespace {

struct quotingRow {
  std::string argument;
  std::string quoted;
};

TEST(ProcessCommandLine, QuotesByTheCRunTimeRules) {
  const quotingRow rows[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},  // no quotes, so trailing backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"a\\\\ b", "\"a\\\\ b\""},  // backslashes not before a quote stay as they are
      {"\\\\server\\share\\x y\\\\", "\"\\\\server\\share\\x y\\\\\\\\\""},
      {"\"", "\\\""},
      {"\\", "\\"},
      {"J\xC3\xBCrgen M\xC3\xBCller", "\"J\xC3\xBCrgen M\xC3\xBCller\""},
  };
  // The argument is printed with a failure so the failing row can be found.
  for (const auto& row : rows) EXPECT_EQ(quoteWindowsArgument(row.argument), row.quoted) << row.argument;
}

// The script path has no blank and stays bare, the config path holds one and is quoted; the
// arguments are joined with single spaces.
TEST(ProcessCommandLine, PowerShellLineForATempFolderWithBlanks) {
  std::vector<std::string> all = {"powershell.exe"};
  const auto args = setupScriptArguments("C:\\ProgramData\\Korvanta\\Connector\\setup-gui.ps1",
                                         "C:\\Users\\J\xC3\xBCrgen M\xC3\xBCller\\AppData\\Local\\Temp\\Korvanta-Setup-17.json");
  all.insert(all.end(), args.begin(), args.end());
  EXPECT_EQ(windowsCommandLine(all),
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File "
            "C:\\ProgramData\\Korvanta\\Connector\\setup-gui.ps1 -ConfigPath "
            "\"C:\\Users\\J\xC3\xBCrgen M\xC3\xBCller\\AppData\\Local\\Temp\\Korvanta-Setup-17.json\"");
}

}  // namespace
}  // namespace korvanta
