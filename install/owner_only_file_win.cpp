/*
 * Writes a file that only the user this process runs as may access, and renders access rules as
 * SDDL text. ownerOnlySecurity reads the user SID from the process token and builds a protected
 * one-entry DACL and a descriptor around it. writeOwnerOnlyFile applies these rules at creation
 * and again on the open handle before any byte, and deletes the file on any later failure.
 * ownerOnlySecurityText and fileAccessRulesText give the DACL of the built rules and of an
 * existing file in the same SDDL form.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "install/setup_config.h"
#include "install/system_message.h"
#include "install/utf16.h"

namespace korvanta {

namespace {

// Null and INVALID_HANDLE_VALUE both count as no handle, since different calls report failure with
// either.
struct handleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using uniqueHandle = std::unique_ptr<void, handleCloser>;

// Frees the buffers that the SDDL conversion and GetNamedSecurityInfoW allocate with LocalAlloc.
struct localFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// A protected DACL with one entry: full access for the user this process runs
// as. Granted to the user's SID rather than to "the owner": a file made by an
// elevated administrator is owned by the Administrators group.
class ownerOnlySecurity {
 public:
  error build() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return systemMessage(GetLastError());
    const uniqueHandle token(raw);
    DWORD size = 0;
    // The first call only asks for the size; it fails but sets size, and the second call fills
    // user_.
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    // A size of zero means the size query itself failed.
    if (size == 0 || !GetTokenInformation(raw, TokenUser, user_.data(), size, &size))
      return systemMessage(GetLastError());
    // sid points into user_, so it stays valid only while this object lives.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID (SidStart), so that DWORD is
    // subtracted before the full SID length is added.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    acl_.assign(aclSize, 0);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, sid))
      return systemMessage(GetLastError());
    // SE_DACL_PROTECTED keeps inheritable entries of the parent folder out. The descriptor points
    // at acl_, so the object must outlive every use of descriptor().
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return systemMessage(GetLastError());
    return std::nullopt;
  }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

std::string failure(const char* step, const std::string& path, DWORD code) {
  return std::string(step) + " " + path + ": " + systemMessage(code);
}

error daclText(SECURITY_DESCRIPTOR* sd, std::string& sddl) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return systemMessage(GetLastError());
  const std::unique_ptr<void, localFreer> owned(text);
  sddl = wideToUtf8(text);
  return std::nullopt;
}

}  // namespace

error writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
  ownerOnlySecurity security;
  if (error e = security.build()) return "access rules for " + path + ": " + *e;
  // The handle is not inheritable, so child processes do not receive it.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security.descriptor(), FALSE};
  const std::wstring widePath = utf8ToWide(path);
  // Share mode 0 keeps other openers out while the file is written, and CREATE_ALWAYS truncates an
  // existing file.
  uniqueHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, &attributes,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return failure("open", path, GetLastError());
  }
  // The handle is closed first, because the exclusive share mode would make DeleteFileW fail; then
  // the partial file is removed.
  const auto fail = [&](const char* step, DWORD code) -> error {
    file.reset();
    DeleteFileW(widePath.c_str());
    return failure(step, path, code);
  };
  // CreateFileW ignores the security attributes when it truncates an existing
  // file, which keeps its old rules; set them on the handle before any byte
  // is written.
  const DWORD applied = SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, security.acl(), nullptr);
  if (applied != ERROR_SUCCESS) return fail("access rules", applied);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // At most 1 MiB goes out per call, so the count fits a DWORD: 2.5 MiB is written as 1, 1 and
    // 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return fail("write", GetLastError());
    // After a short write the loop goes on with the bytes that remain.
    done += written;
  }
  // A failed close is checked too, and it deletes the file as well.
  if (!CloseHandle(file.release())) {
    const DWORD code = GetLastError();
    DeleteFileW(widePath.c_str());
    return failure("close", path, code);
  }
  return std::nullopt;
}

// Builds the same rules that a new file receives and renders only their DACL.
error ownerOnlySecurityText(std::string& sddl) {
  ownerOnlySecurity security;
  if (error e = security.build()) return e;
  return daclText(security.descriptor(), sddl);
}

error fileAccessRulesText(const std::string& path, std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring widePath = utf8ToWide(path);
  // Reads only the DACL; the call allocates sd, and owned frees it.
  const DWORD rc = GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return systemMessage(rc);
  const std::unique_ptr<void, localFreer> owned(sd);
  return daclText(static_cast<SECURITY_DESCRIPTOR*>(sd), sddl);
}

}  // namespace korvanta
