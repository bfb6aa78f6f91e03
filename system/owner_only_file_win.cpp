/*
 * Writes the owner-only configuration file on Windows and reads security back as SDDL text.
 * writeOwnerOnlyFile parses ownerOnlyFileDescriptor into a descriptor, creates the file new with
 * it, and writes the bytes in chunks. When a write fails, it removes the file through its own
 * handle. ownerOnlySecurityText parses the same descriptor and converts it back to text, and
 * fileAccessRulesText reads a file's stored owner and list by its name. Both go through
 * descriptorText, which asks for the owner and the list only. Each buffer the system allocates is
 * released through localFreer.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "core/texts.h"
#include "core/utf16.h"
#include "system/owner_only_file.h"
#include "system/system_message.h"

namespace korvanta {

namespace {

struct localFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// parts selects which pieces appear in the text. The string the system allocates is copied to
// UTF-8 before owned frees it with LocalFree.
error descriptorText(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION parts, std::string& sddl) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, parts, &text, nullptr))
    return systemMessage(GetLastError());
  const std::unique_ptr<void, localFreer> owned(text);
  sddl = wideToUtf8(text);
  return std::nullopt;
}

}  // namespace

error writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToWide(ownerOnlyFileDescriptor).c_str(),
                                                            SDDL_REVISION_1, &sd, nullptr))
    return fileRulesNotPreparedText(path, systemMessage(GetLastError()));
  const std::unique_ptr<void, localFreer> descriptor(sd);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  // CREATE_NEW: never an existing file, whose owner and rules would stay,
  // and never through a link at the name. The rules are the file's from its
  // first moment.
  const HANDLE file = CreateFileW(utf8ToWide(path).c_str(), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fileNotCreatedText(path, systemMessage(GetLastError()));
  // Removed through the handle, so that a failure never removes another
  // file that has taken the name meanwhile.
  const auto fail = [&](std::string text) -> error {
    // Marking the file for deletion through the handle makes CloseHandle remove it.
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file);
    return text;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // At most 1 MiB (1 << 20 bytes) goes in each call, so the length always fits a DWORD even for
    // inputs above 4 GiB; 3 MiB, for example, takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fail(fileNotWrittenText(path, systemMessage(GetLastError())));
    done += written;
  }
  if (!CloseHandle(file)) return fileNotClosedText(path, systemMessage(GetLastError()));
  return std::nullopt;
}

error ownerOnlySecurityText(std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToWide(ownerOnlyFileDescriptor).c_str(),
                                                            SDDL_REVISION_1, &sd, nullptr))
    return systemMessage(GetLastError());
  const std::unique_ptr<void, localFreer> owned(sd);
  return descriptorText(sd, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sddl);
}

error fileAccessRulesText(const std::string& path, std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring widePath = utf8ToWide(path);
  const DWORD rc = GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &sd);
  // GetNamedSecurityInfoW returns its error code directly rather than through GetLastError.
  if (rc != ERROR_SUCCESS) return systemMessage(rc);
  const std::unique_ptr<void, localFreer> owned(sd);
  return descriptorText(sd, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sddl);
}

}  // namespace korvanta
