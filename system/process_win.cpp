#include <windows.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/utf16.h"
#include "core/texts.h"
#include "system/process.h"
#include "system/system_message.h"

namespace korvanta {

namespace {

// One owner per kind of handle: files and pipes use INVALID_HANDLE_VALUE as
// their empty value, process and thread handles null.
class ownedHandle {
 public:
  ownedHandle() = default;
  explicit ownedHandle(HANDLE h) : h_(h) {}
  ~ownedHandle() { reset(); }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* put() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

class attributeList {
 public:
  error init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.assign(size, 0);
    if (!InitializeProcThreadAttributeList(get(), count, 0, &size)) return systemMessage(GetLastError());
    initialized_ = true;
    return std::nullopt;
  }
  ~attributeList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

bool isAbsoluteWindowsFolder(std::wstring_view dir) {
  if (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) return true;
  return dir.size() >= 2 && (dir[0] == L'\\' || dir[0] == L'/') && (dir[1] == L'\\' || dir[1] == L'/');
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Volume serial number and file index name one file whatever path leads to it.
bool fileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  ownedHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && GetFileInformationByHandle(file.get(), &info);
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!fileIdentity(a, first) || !fileIdentity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring currentDirectoryWide() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

std::wstring joinFolder(std::wstring dir, const std::wstring& name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir + name;
}

}  // namespace

error findProgram(const std::string& program, const std::string& searchPath, const std::string& currentDirectory,
                  std::string& found) {
  const std::wstring name = utf8ToWide(program);
  const std::wstring path = utf8ToWide(searchPath);
  std::wstring hit;
  std::size_t start = 0;
  while (hit.empty() && start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    // A folder may be written in double quotes, for example one with a ';'.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // Relative entries would name the current folder or one below it, where a
    // planted copy could lie; they are never searched.
    if (!isAbsoluteWindowsFolder(dir)) continue;
    const std::wstring candidate = joinFolder(dir, name);
    if (isFile(candidate)) hit = candidate;
  }
  if (hit.empty()) return notOnSearchPathText(program);
  const std::wstring here = joinFolder(utf8ToWide(currentDirectory), name);
  if (GetFileAttributesW(here.c_str()) != INVALID_FILE_ATTRIBUTES && !sameFile(here, hit))
    return notFromSearchPathText(program);
  found = wideToUtf8(hit);
  return std::nullopt;
}

bool programFileExists(const std::string& path) { return isFile(utf8ToWide(path)); }

processOutcome runProcess(const processRequest& request) {
  processOutcome outcome;
  std::string program = request.programFile;
  if (program.empty()) {
    if (error e = findProgram(request.program, request.searchPath, wideToUtf8(currentDirectoryWide()), program)) {
      outcome.startError = std::move(e);
      return outcome;
    }
  }

  std::vector<std::string> arguments;
  arguments.reserve(request.arguments.size() + 1);
  arguments.push_back(request.program);
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring commandLine = utf8ToWide(windowsCommandLine(arguments));
  std::vector<wchar_t> commandBuffer(commandLine.begin(), commandLine.end());
  commandBuffer.push_back(L'\0');
  const std::wstring application = utf8ToWide(program);
  const std::wstring workingDirectory = utf8ToWide(request.workingDirectory);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ownedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input) {
    outcome.startError = systemMessage(GetLastError());
    return outcome;
  }
  ownedHandle readEnd;
  ownedHandle writeEnd;
  if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0) ||
      !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    outcome.startError = systemMessage(GetLastError());
    return outcome;
  }

  // Only these two handles go to the script, even when another thread makes
  // inheritable handles meanwhile. Both output streams share the write end,
  // which the list names once.
  HANDLE inherited[2] = {input.get(), writeEnd.get()};
  attributeList attributes;
  if (error e = attributes.init(1)) {
    outcome.startError = std::move(e);
    return outcome;
  }
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr)) {
    outcome.startError = systemMessage(GetLastError());
    return outcome;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(application.c_str(), commandBuffer.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, workingDirectory.c_str(),
                                 &startup.StartupInfo, &started);
  const DWORD startCode = GetLastError();
  // Our copy of the write end must go at once, or the output never ends.
  writeEnd.reset();
  input.reset();
  if (!ok) {
    outcome.startError = systemMessage(startCode);
    return outcome;
  }
  const ownedHandle process(started.hProcess);
  const ownedHandle thread(started.hThread);
  if (request.onStarted) request.onStarted();

  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    // Fails with ERROR_BROKEN_PIPE once every holder of the write end has
    // closed it; a zero-byte write by the script reads as success with n == 0.
    if (!ReadFile(readEnd.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) break;
    outcome.output.append(buffer.data(), n);
  }
  readEnd.reset();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  outcome.exitCode = exitCode;
  return outcome;
}

}  // namespace korvanta
