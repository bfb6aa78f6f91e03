#include <windows.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>

#include "core/utf16.h"
#include "system/owner_only_file.h"
#include "system/system_message.h"
#include "tests/support/standin.h"
#include "tests/support/wine.h"

namespace korvanta::testing {

namespace {
// The build folder as Wine sees it: a Unix path lies on drive Z:.
std::string builtProgram(const char* name) {
  // KORVANTA_BINARY_DIR is fixed at build time; only a path starting with '/' gets the Z: drive,
  // so "/b" gives "Z:/b/tools/windows/<name>", while a path that already starts with a drive
  // letter stays as it is.
  std::string dir = KORVANTA_BINARY_DIR;
  if (!dir.empty() && dir.front() == '/') dir = "Z:" + dir;
  return dir + "/tools/windows/" + name;
}
}  // namespace

standIn::standIn(const runScratch& scratch)
    : folder_(scratch.join("bin")), program_(scratch.join("bin\\powershell.exe")), record_(scratch.join("record")),
      outputFile_(scratch.join("scripted-output")) {
  makeFolder(folder_);
  const std::wstring source = utf8ToWide(builtProgram("powershell_standin.exe"));
  // FALSE as the last argument lets the copy replace a powershell.exe already in bin; the record
  // path is passed to set only after the copy has succeeded.
  if (!CopyFileW(source.c_str(), utf8ToWide(program_).c_str(), FALSE))
    throw std::runtime_error("cannot copy the powershell.exe stand-in from " + builtProgram("powershell_standin.exe"));
  set("KORVANTA_STANDIN_RECORD", record_);
}

namespace {

// Deleter for the buffers that both SDDL conversion functions allocate, which must be released
// with LocalFree.
struct localFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// sd in the system's own SDDL form.
std::string normalForm(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  // Only the owner and the DACL are requested, so the group and audit parts of sd never enter the
  // comparison.
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    throw std::runtime_error("an access list as text: " + systemMessage(GetLastError()));
  // Freed on return, after wideToUtf8 has copied the text.
  const std::unique_ptr<void, localFreer> owned(text);
  return wideToUtf8(text);
}

std::string probeAccessList() {
  // The setup configuration file's list with one entry more.
  const std::string probe = std::string(ownerOnlyFileDescriptor) + "(A;;FR;;;BG)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToWide(probe).c_str(), SDDL_REVISION_1, &sd, nullptr))
    throw std::runtime_error("the probe's access list " + probe + ": " + systemMessage(GetLastError()));
  const std::unique_ptr<void, localFreer> descriptor(sd);
  // The expected text comes from the system's own rendering of the parsed descriptor, so
  // differences in how the probe string is spelled do not count as a mismatch.
  const std::string expected = normalForm(sd);
  const std::string stored = storedAccessList(probe);
  // An empty result means the volume keeps the list as given; any other result is an explanation
  // that tests can report.
  if (stored == expected) return {};
  const std::string who = wineVersion().value_or("this volume");
  return who + " keeps neither a file's owner nor an access list beyond what its Unix mode bits express: a file "
               "created with \"" + expected + "\" reads back as \"" + stored + "\"";
}

}  // namespace

std::string storedAccessList(const std::string& descriptor) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToWide(descriptor).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    throw std::runtime_error("the access list " + descriptor + ": " + systemMessage(GetLastError()));
  const std::unique_ptr<void, localFreer> owned(sd);
  const runScratch scratch;
  const std::string path = scratch.join("access-probe");
  // The descriptor applies when the file is created; FALSE keeps the handle from being inherited
  // by child processes.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  // CREATE_NEW fails instead of reusing an existing file at that path, so the list read back
  // always belongs to a file created here.
  const HANDLE file = CreateFileW(utf8ToWide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("the access probe " + path + ": " + systemMessage(GetLastError()));
  CloseHandle(file);
  std::string stored;
  if (error e = fileAccessRulesText(path, stored)) throw std::runtime_error("the access probe's list: " + *e);
  return stored;
}

const std::string& accessListLimit() {
  // A function-local static, so the probe runs once, on the first call, and C++ makes that
  // initialisation thread-safe; if the probe throws, the next call tries again.
  static const std::string limit = probeAccessList();
  return limit;
}

// Measured under Wine 8.0: the same records; its GetConsoleWindow() gives no
// window even without CREATE_NO_WINDOW, so that line tells only on Windows.
std::string hiddenStartRecords() {
  // Ties the literal 0x101 in the text below to the two flags it stands for.
  static_assert((STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES) == 0x101);
  return "startup: flags=0x101 show=" + std::to_string(SW_HIDE) + "\n"
         "stdin: type=" + std::to_string(FILE_TYPE_CHAR) + " read=0\n"
         "stdout: type=" + std::to_string(FILE_TYPE_PIPE) + " same-as-stderr=1\n"
         "console: none\n";
}

}  // namespace korvanta::testing
