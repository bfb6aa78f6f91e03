#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/texts.h"
#include "core/utf16.h"
#include "system/file_ops.h"
#include "system/folder_security.h"
#include "system/system_message.h"
#include "system/system_path.h"

namespace korvanta {

namespace {

struct localFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// A file or folder handle; INVALID_HANDLE_VALUE is its empty value.
class fileHandle {
 public:
  explicit fileHandle(HANDLE h) : h_(h) {}
  ~fileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  fileHandle(const fileHandle&) = delete;
  fileHandle& operator=(const fileHandle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h) {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// The object itself, not what a link at its name leads to; backup semantics
// open folders, and with the restore privilege enabled also pass a list that
// denies us. Shared with everyone: a running connector may hold its files.
HANDLE openObject(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A link by its name: Wine shows a host link to a folder only here, not
// through a handle.
bool nameIsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What the object at path is, from its handle's information and, for a
// file, from where the system places it (Wine shows a host link to a file
// only there, and would change what it leads to).
objectKind kindOf(const BY_HANDLE_FILE_INFORMATION& info, const std::wstring& path) {
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return objectKind::link;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return objectKind::folder;
  if (info.nNumberOfLinks > 1) return objectKind::link;  // a hard link shares its descriptor
  if (nameLeadsElsewhere(path)) return objectKind::link;
  return objectKind::file;
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  const std::unique_ptr<void, localFreer> owned(text);
  return wideToUtf8(text);
}

std::string located(const std::string& path, DWORD code) { return quotedPath(path) + ": " + systemMessage(code); }

class descriptor {
 public:
  error parse(const std::string& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToWide(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
      return systemMessage(GetLastError());
    sd_.reset(sd);
    return std::nullopt;
  }
  PSECURITY_DESCRIPTOR get() const { return sd_.get(); }

 private:
  std::unique_ptr<void, localFreer> sd_;
};

class windowsFolderSecurity : public folderSecurity {
 public:
  ~windowsFolderSecurity() override {
    if (impersonating_) RevertToSelf();
  }

  std::string account() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool ok = size != 0 && GetTokenInformation(raw, TokenUser, buffer.data(), size, &size);
    CloseHandle(raw);
    return ok ? sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : std::string();
  }

  error read(const std::string& path, objectSecurity& out) override {
    const std::wstring native = systemPath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        out.kind = objectKind::missing;
        return std::nullopt;
      }
      return located(path, code);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      out.kind = objectKind::link;
      return std::nullopt;
    }
    fileHandle object(openObject(native, READ_CONTROL | FILE_READ_ATTRIBUTES));
    bool readable = static_cast<bool>(object);
    if (!readable) {
      // A list that denies us reading it: what it is can still be told, and
      // its owner stays unknown, which no check trusts.
      if (GetLastError() != ERROR_ACCESS_DENIED) return located(path, GetLastError());
      object.reset(openObject(native, FILE_READ_ATTRIBUTES));
      if (!object) return located(path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object.get(), &info)) return located(path, GetLastError());
    out.kind = kindOf(info, native);
    if (out.kind == objectKind::link || !readable) return std::nullopt;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD code = GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    if (code != ERROR_SUCCESS) return located(path, code);
    const std::unique_ptr<void, localFreer> owned(sd);
    out.owner = sidText(owner);
    out.unrestricted = dacl == nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      // Entries for what is made inside only do not apply to the object.
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
      // Both kinds share this layout up to the SID.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      out.allowed.push_back({sidText(reinterpret_cast<PSID>(&allowed->SidStart)), allowed->Mask});
    }
    return std::nullopt;
  }

  error makeFolders(const std::string& path) override { return createFolders(path); }

  error createFolder(const std::string& path, const std::string& sddl, bool& existed) override {
    existed = false;
    descriptor security;
    if (auto err = security.parse(sddl)) return err;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.get(), FALSE};
    const std::wstring native = systemPath(path);
    if (CreateDirectoryW(native.c_str(), &attributes)) return std::nullopt;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      const DWORD found = GetFileAttributesW(native.c_str());
      if (found != INVALID_FILE_ATTRIBUTES &&
          (found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        existed = true;
        return std::nullopt;
      }
    }
    return folderNotCreatedText(path, systemMessage(code));
  }

  applyResult apply(const std::string& path, const std::string& sddl, std::string& failure) override {
    const std::wstring native = systemPath(path);
    if (nameIsLink(native)) return applyResult::link;
    descriptor security;
    if (auto err = security.parse(sddl)) {
      failure = *err;
      return applyResult::failed;
    }
    const auto refused = [&](DWORD code) {
      failure = systemMessage(code);
      return code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD ? applyResult::denied
                                                                             : applyResult::failed;
    };
    // No READ_CONTROL: the restore privilege does not grant it.
    const fileHandle object(openObject(native, WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES));
    if (!object) return refused(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object.get(), &info)) return refused(GetLastError());
    if (kindOf(info, native) == objectKind::link) return applyResult::link;
    // Exactly this owner and list on this object: no propagation, no lookup
    // of the parent by name.
    if (!SetKernelObjectSecurity(object.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security.get()))
      return refused(GetLastError());
    // Made a link meanwhile: the next step must not go through it.
    if (nameIsLink(native)) return applyResult::link;
    return applyResult::applied;
  }

  error enableTakeOver() override {
    if (impersonating_) return std::nullopt;
    // A copy of the process's token on this thread only; it goes with the
    // folder step.
    if (!ImpersonateSelf(SecurityImpersonation)) return systemMessage(GetLastError());
    impersonating_ = true;
    HANDLE raw = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &raw))
      return systemMessage(GetLastError());
    const fileHandle token(raw);
    for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME}) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return systemMessage(GetLastError());
      if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) ||
          GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        return systemMessage(GetLastError());
    }
    return std::nullopt;
  }

  error list(const std::string& folder, std::vector<std::string>& names) override {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((systemPath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
      return located(folder, code);
    }
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(wideToUtf8(name));
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return located(folder, code);
    std::sort(names.begin(), names.end());
    return std::nullopt;
  }

 private:
  bool impersonating_ = false;
};

}  // namespace

std::unique_ptr<folderSecurity> systemFolderSecurity() { return std::make_unique<windowsFolderSecurity>(); }

}  // namespace korvanta
