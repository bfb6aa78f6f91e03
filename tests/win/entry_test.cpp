// The entry's elevation path through its seam.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf16.h"
#include "win/entry.h"
#include "win/wide.h"

namespace korvanta {
namespace {

struct shellCall {
  bool ownerNull;
  std::wstring verb, file;
  bool fileNull, parametersNull, directoryNull;
  int show;
};

struct fakeElevation {
  bool admin = false;
  int adminQueries = 0;
  std::vector<shellCall> calls;

  elevationCalls seam() {
    return {
        [this] {
          ++adminQueries;
          return admin;
        },
        [this](HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
               const wchar_t* directory, int show) {
          calls.push_back({owner == nullptr, verb ? verb : L"", file ? file : L"", file == nullptr,
                           parameters == nullptr, directory == nullptr, show});
        },
    };
  }
};

int windowsOfThisThread() {
  int n = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND, LPARAM p) -> BOOL {
        ++*reinterpret_cast<int*>(p);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

TEST(Elevation, NotElevatedAsksForRunasOnceAndShowsNothing) {
  fakeElevation fake;
  int pairings = 0;
  entrySettings settings;
  settings.elevation = fake.seam();
  settings.baseURL = "https://127.0.0.1:9";
  settings.pairing = [&] { ++pairings; };
  const int windowsBefore = windowsOfThisThread();

  runEntry(settings);

  ASSERT_EQ(fake.calls.size(), 1u);
  const auto& c = fake.calls[0];
  EXPECT_TRUE(c.ownerNull);
  EXPECT_EQ(c.verb, L"runas");
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  EXPECT_FALSE(c.fileNull);
  EXPECT_EQ(c.file, self);
  EXPECT_TRUE(c.parametersNull);
  EXPECT_TRUE(c.directoryNull);
  EXPECT_EQ(c.show, SW_SHOWNORMAL);
  EXPECT_EQ(fake.adminQueries, 1);
  EXPECT_EQ(pairings, 0);
  EXPECT_EQ(windowsOfThisThread(), windowsBefore);
  // Other test processes may show theirs at the same time: only this one's count.
  HWND ours = nullptr;
  for (HWND h = FindWindowW(L"KorvantaSetupV90", nullptr); h != nullptr;
       h = FindWindowExW(nullptr, h, L"KorvantaSetupV90", nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == GetCurrentProcessId()) ours = h;
  }
  EXPECT_EQ(ours, nullptr);
}

TEST(Elevation, ElevatedAsksNothing) {
  fakeElevation fake;
  fake.admin = true;
  EXPECT_TRUE(adminElevate(fake.seam()));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(Elevation, OwnPathIsTheFullExecutablePath) {
  const std::string path = ownExecutablePath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path[1], ':');
  EXPECT_NE(path.find("win_tests.exe"), std::string::npos) << path;
}

}  // namespace
}  // namespace korvanta
