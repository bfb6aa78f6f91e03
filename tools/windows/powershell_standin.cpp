// powershell_standin.exe: what the tests put on PATH as "powershell.exe". It
// records what it was given, then behaves as a script told it to:
//   KORVANTA_STANDIN_RECORD   base path of the records it writes:
//       .cmdline  its command line (GetCommandLineW) as UTF-8
//       .args     its arguments as the C run-time splits them, each ended by NUL
//       .cwd      its working directory
//       .self     the program file it was started from (GetModuleFileNameW)
//       .config   a copy of the file named after -ConfigPath
//       .access   that file's owner and access list in SDDL while it runs
//       .probe    "open" or "closed": whether the handle value in
//                 KORVANTA_STANDIN_PROBE names a handle in this process
//       .startup  how it was started, from GetStartupInfoW:
//                 "flags=<dwFlags, hex> show=<wShowWindow>"
//       .stdin    "type=<GetFileType of standard input> read=<bytes>": a
//                 read of its standard input; "read=blocked" when that did
//                 not end within 5 s, "read=failed:<code>" when it failed
//       .stdout   "type=<GetFileType of standard output> same-as-stderr=<0|1>"
//       .console  "none" or "window": whether GetConsoleWindow() gives one
//   KORVANTA_STANDIN_OUTPUT   a file whose bytes it writes to standard output
//   KORVANTA_STANDIN_INTERLEAVE  set: "out1\n" to stdout, "err1\n" to stderr,
//                             "out2\n" to stdout, each flushed at once
//   KORVANTA_STANDIN_LATE     set: starts a copy of itself that inherits the
//                             output, waits 1 s and writes "late\n", and does
//                             not wait for it
//   KORVANTA_STANDIN_EXIT     its exit code in decimal (default 0)
// The tests never give it real secrets; it still writes the config only to
// the record the test asked for.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool env(const wchar_t* name, std::wstring& value) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return false;
  value.assign(buffer.data(), n);
  return true;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

bool readFile(const std::wstring& path, std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return true;
}

std::string accessRules(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return "error";
  wchar_t* text = nullptr;
  std::string out = "error";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, parts, &text, nullptr)) {
    out = narrow(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

struct inputRead {
  HANDLE input;
  DWORD got = 0;
  DWORD failure = 0;
};

DWORD WINAPI readInput(void* context) {
  auto* read = static_cast<inputRead*>(context);
  char buffer[256];
  if (!ReadFile(read->input, buffer, sizeof buffer, &read->got, nullptr)) read->failure = GetLastError();
  return 0;
}

// Reads standard input once on a thread of its own, waiting at most 5 s: an
// input that never ends must not hold the stand-in. A blocked reader is left;
// the process ends without it.
std::string standardInputRecord() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string out = "type=" + std::to_string(GetFileType(input)) + " read=";
  // Static: a blocked reader may still use it while the process ends.
  static inputRead read{input};
  const HANDLE reader = CreateThread(nullptr, 0, readInput, &read, 0, nullptr);
  if (reader == nullptr) return out + "failed:thread";
  if (WaitForSingleObject(reader, 5000) != WAIT_OBJECT_0) {
    CloseHandle(reader);
    return out + "blocked";
  }
  CloseHandle(reader);
  return out + (read.failure != 0 ? "failed:" + std::to_string(read.failure) : std::to_string(read.got));
}

void put(HANDLE stream, const char* text) {
  DWORD written = 0;
  WriteFile(stream, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  FlushFileBuffers(stream);
}

void startLateWriter() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0) return;
  std::wstring commandLine = L"late-writer";
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  SetEnvironmentVariableW(L"KORVANTA_STANDIN_LATE_CHILD", L"1");
  SetEnvironmentVariableW(L"KORVANTA_STANDIN_RECORD", nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The standard handles this program got are inheritable already; the
  // copy holds the output pipe open after this program has ended.
  PROCESS_INFORMATION started{};
  if (CreateProcessW(self, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

}  // namespace

int main() {
  std::wstring value;
  if (env(L"KORVANTA_STANDIN_LATE_CHILD", value)) {
    Sleep(1000);
    put(GetStdHandle(STD_OUTPUT_HANDLE), "late\n");
    return 0;
  }

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring record;
  if (env(L"KORVANTA_STANDIN_RECORD", record)) {
    writeFile(record + L".cmdline", narrow(GetCommandLineW()));
    std::string args;
    for (int i = 1; i < argc; ++i) {
      args += narrow(argv[i]);
      args += '\0';
    }
    writeFile(record + L".args", args);
    wchar_t cwd[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    writeFile(record + L".cwd", narrow(std::wstring(cwd, n)));
    wchar_t self[MAX_PATH * 4];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    writeFile(record + L".self", narrow(std::wstring(self, selfLength)));
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::wstring(argv[i]) != L"-ConfigPath") continue;
      std::string config;
      if (readFile(argv[i + 1], config)) {
        writeFile(record + L".config", config);
        writeFile(record + L".access", accessRules(argv[i + 1]));
      }
    }
    if (env(L"KORVANTA_STANDIN_PROBE", value)) {
      const HANDLE probe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
      DWORD flags = 0;
      writeFile(record + L".probe", GetHandleInformation(probe, &flags) ? "open" : "closed");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    writeFile(record + L".startup",
              "flags=" + hex(startup.dwFlags) + " show=" + std::to_string(startup.wShowWindow));
    writeFile(record + L".stdin", standardInputRecord());
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    writeFile(record + L".stdout", "type=" + std::to_string(GetFileType(output)) +
                                       " same-as-stderr=" + (output == GetStdHandle(STD_ERROR_HANDLE) ? "1" : "0"));
    writeFile(record + L".console", GetConsoleWindow() != nullptr ? "window" : "none");
  }
  if (argv != nullptr) LocalFree(argv);

  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (env(L"KORVANTA_STANDIN_OUTPUT", value)) {
    std::string bytes;
    readFile(value, bytes);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  if (env(L"KORVANTA_STANDIN_INTERLEAVE", value)) {
    put(out, "out1\n");
    put(GetStdHandle(STD_ERROR_HANDLE), "err1\n");
    put(out, "out2\n");
  }
  if (env(L"KORVANTA_STANDIN_LATE", value)) startLateWriter();
  unsigned long code = 0;
  if (env(L"KORVANTA_STANDIN_EXIT", value)) code = std::wcstoul(value.c_str(), nullptr, 10);
  ExitProcess(static_cast<UINT>(code));
}
