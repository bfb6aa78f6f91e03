/*
 * Builds the fake powershell.exe for tests under Wine. It creates a bin folder in the scratch area
 * and copies the built powershell_standin.exe into it as powershell.exe. It then points
 * KORVANTA_STANDIN_RECORD at the scratch record file. A failed copy throws.
 */
#include <windows.h>

#include <stdexcept>

#include "core/utf16.h"
#include "tests/install/standin.h"

namespace korvanta::testing {

namespace {
// The build folder as Wine sees it: a Unix path lies on drive Z:.
std::string builtProgram(const char* name) {
  std::string dir = KORVANTA_BINARY_DIR;
  // A build folder such as /build/k becomes Z:/build/k, while Windows paths are kept as they are.
  if (!dir.empty() && dir.front() == '/') dir = "Z:" + dir;
  return dir + "/tools/windows/" + name;
}
}  // namespace

standIn::standIn(const runScratch& scratch)
    : folder_(scratch.join("bin")), program_(scratch.join("bin\\powershell.exe")), record_(scratch.join("record")),
      outputFile_(scratch.join("scripted-output")) {
  makeFolder(folder_);
  const std::wstring source = utf8ToWide(builtProgram("powershell_standin.exe"));
  // FALSE lets the copy overwrite an existing file.
  if (!CopyFileW(source.c_str(), utf8ToWide(program_).c_str(), FALSE))
    throw std::runtime_error("cannot copy the powershell.exe stand-in from " + builtProgram("powershell_standin.exe"));
  set("KORVANTA_STANDIN_RECORD", record_);
}

}  // namespace korvanta::testing
