// DLLs come from the system folder only: the entry's first statement keeps a
// DLL beside the executable from being loaded by name, and WinHTTP is bound
// from the system folder whatever lies beside us.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/winhttp_api.h"
#include "win/dll_search.h"

namespace korvanta {
namespace {

const wchar_t* const planted = L"korvanta_planted.dll";

std::filesystem::path ownFolder() {
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(self).parent_path();
}

std::wstring folderOf(HMODULE module) {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(module, path, MAX_PATH * 4);
  return std::filesystem::path(path).parent_path().wstring();
}

std::wstring systemFolder() {
  wchar_t path[MAX_PATH] = {};
  GetSystemDirectoryW(path, MAX_PATH);
  return path;
}

bool sameFolder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Changes this process's search order for good: each test runs in a process
// of its own (ctest starts one per test).
TEST(DllSearch, APlantedDllIsNotLoadedByNameAfterTheFirstStatement) {
  ASSERT_TRUE(std::filesystem::exists(ownFolder() / planted)) << "the build lays it beside win_tests.exe";
  // Without the restriction the planted DLL is found beside the executable:
  // the test would show nothing otherwise.
  HMODULE before = LoadLibraryW(planted);
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(sameFolder(folderOf(before), ownFolder().wstring()));
  FreeLibrary(before);
  ASSERT_EQ(GetModuleHandleW(planted), nullptr);

  restrictDllSearchToSystemFolder();

  SetLastError(0);
  HMODULE after = LoadLibraryW(planted);
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  if (after) FreeLibrary(after);
  // The system's own DLLs are still found by name.
  HMODULE version = LoadLibraryW(L"version.dll");
  EXPECT_NE(version, nullptr);
  if (version) {
    EXPECT_TRUE(sameFolder(folderOf(version), systemFolder()));
    FreeLibrary(version);
  }
  // And WinHTTP binds after it.
  EXPECT_EQ(loadWinHttp(), std::nullopt);
}

TEST(WinHttpTable, EveryFunctionIsBoundFromTheSystemFolder) {
  const error failure = loadWinHttp();
  ASSERT_EQ(failure, std::nullopt) << *failure;
  const winhttpApi& api = winhttp();
  ASSERT_NE(api.module, nullptr);
  EXPECT_TRUE(sameFolder(folderOf(api.module), systemFolder())) << folderOf(api.module);
#define KORVANTA_EXPECT_BOUND(name) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
  KORVANTA_WINHTTP_FUNCTIONS(KORVANTA_EXPECT_BOUND)
#undef KORVANTA_EXPECT_BOUND
}

// What the transport reports when the binding fails: the DLL or the first
// missing function by name, never a half-filled table.
TEST(WinHttpTable, AFailedBindingNamesWhatIsMissing) {
  struct row {
    const wchar_t* dll;
    const char* text;
  };
  const row rows[] = {
      // Lies beside us, yet is not in the system folder.
      {L"korvanta_planted.dll", "korvanta_planted.dll konnte nicht aus dem Systemordner geladen werden: "},
      {L"korvanta-nowhere.dll", "korvanta-nowhere.dll konnte nicht aus dem Systemordner geladen werden: "},
      // A system DLL without the WinHTTP functions.
      {L"version.dll", "version.dll hat keine Funktion WinHttpOpen: "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    winhttpApi api;
    api.module = reinterpret_cast<HMODULE>(1);
    const error failure = bindWinHttp(r.dll, api);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->rfind(r.text, 0), 0u) << *failure;
    EXPECT_GT(failure->size(), std::string(r.text).size()) << "the system's reason follows";
    EXPECT_EQ(api.module, nullptr);
    EXPECT_EQ(api.WinHttpOpen, nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(L"korvanta_planted.dll"), nullptr);
}

}  // namespace
}  // namespace korvanta
