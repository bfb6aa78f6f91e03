#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "core/utf16.h"
#include "system/process.h"
#include "tests/support/plant.h"

namespace korvanta::testing {

namespace {

// Wine's own export: the host's name of a Windows path (UTF-8 under a UTF-8
// locale). Absent on Windows.
std::string hostName(const std::string& windowsPath) {
  using converter = char*(CDECL*)(LPCWSTR);
  // Through void*: the export's real type is not FARPROC's.
  const auto convert = reinterpret_cast<converter>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* name = convert(utf8ToWide(windowsPath).c_str());
  if (name == nullptr) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }
std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// Starts a host program (Wine runs ELF files as they are) in the Windows
// folder dir. Wine gives back no handle that tells when it has ended, nor its
// exit code: the callers wait for what it makes.
void runOnHost(const wchar_t* program, const std::vector<std::string>& arguments, const std::string& dir) {
  std::wstring line = utf8ToWide(windowsCommandLine(arguments));
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, utf8ToWide(dir).c_str(), &startup,
                      &started))
    return;
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
}

// Up to 10 s for a host program's work to show.
template <class F>
bool within10s(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

bool exists(const std::string& path) {
  return GetFileAttributesW(utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ownerOf(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(utf8ToWide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  wchar_t* text = nullptr;
  std::string out;
  if (ConvertSidToStringSidW(owner, &text)) {
    out = wideToUtf8(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

}  // namespace

plantedLink::plantedLink(const std::string& target, const std::string& link) : link_(link) {
  const DWORD targetAttributes = GetFileAttributesW(utf8ToWide(target).c_str());
  const bool folder = targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Windows itself, where this account may make links; Wine makes nothing.
  CreateSymbolicLinkW(utf8ToWide(link).c_str(), utf8ToWide(target).c_str(),
                      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!exists(link)) {
    const std::string hostTarget = hostName(target);
    if (hostTarget.empty()) return;
    runOnHost(L"Z:\\bin\\ln", {"ln", "-s", hostTarget, nameOf(link)}, folderOf(link));
    within10s([&] { return exists(link); });
  }
  const DWORD attributes = GetFileAttributesW(utf8ToWide(link).c_str());
  // A link to a folder shows as a reparse point by its name, under Wine too.
  ok_ = attributes != INVALID_FILE_ATTRIBUTES && (!folder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
}

plantedLink::~plantedLink() {
  const std::wstring wide = utf8ToWide(link_);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Wine follows a link to a folder in RemoveDirectoryW; only the host can
  // remove it. Windows removes the link itself.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !hostName(link_).empty()) {
    runOnHost(L"Z:\\bin\\rm", {"rm", "-f", nameOf(link_)}, folderOf(link_));
    within10s([&] { return !exists(link_); });
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(wide.c_str());
  } else {
    DeleteFileW(wide.c_str());
  }
}

bool plantHardLink(const std::string& target, const std::string& link) {
  if (!CreateHardLinkW(utf8ToWide(link).c_str(), utf8ToWide(target).c_str(), nullptr)) {
    const std::string hostTarget = hostName(target);
    if (hostTarget.empty()) return false;
    runOnHost(L"Z:\\bin\\ln", {"ln", hostTarget, nameOf(link)}, folderOf(link));
    within10s([&] { return exists(link); });
  }
  return exists(link);
}

bool plantForeignOwner(const std::string& path) {
  runOnHost(L"Z:\\bin\\chown", {"chown", "-h", "65534:65534", nameOf(path)}, folderOf(path));
  return within10s([&] { return ownerOf(path) == "S-1-5-7"; });
}

bool plantOpenToAll(const std::string& path) {
  // Under Wine this becomes mode 0777 on the host.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const DWORD rc = SetNamedSecurityInfoW(utf8ToWide(path).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
  LocalFree(sd);
  if (rc != ERROR_SUCCESS) return false;
  // Read back: everybody may delete what lies in it.
  PACL stored = nullptr;
  PSECURITY_DESCRIPTOR storedSd = nullptr;
  if (GetNamedSecurityInfoW(utf8ToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &stored, nullptr, &storedSd) != ERROR_SUCCESS)
    return false;
  bool open = false;
  for (DWORD i = 0; stored != nullptr && i < stored->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(stored, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    if (EqualSid(everyone, &allowed->SidStart) && (allowed->Mask & FILE_DELETE_CHILD) != 0) open = true;
    FreeSid(everyone);
  }
  LocalFree(storedSd);
  return open;
}

}  // namespace korvanta::testing
