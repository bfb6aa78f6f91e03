// The entry's elevation path through its seam, and the real browser launch
// through ShellExecuteW (caught by the recorder that the test prefix registers
// for http and https).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utf16.h"
#include "win/entry.h"
#include "win/wide.h"
#include "win/windows_view.h"

namespace korvanta {
namespace {

using namespace std::string_literals;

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

// The recorder appends one line per launch to the file named by
// KORVANTA_BROWSER_LOG, which the shell passes on to it with our environment.
class RealBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    log_ = std::wstring(dir) + L"browser-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"KORVANTA_BROWSER_LOG", log_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KORVANTA_BROWSER_LOG", nullptr);
    DeleteFileW(log_.c_str());
  }

  std::vector<std::string> lines() const {
    std::ifstream in(std::filesystem::path(log_), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  // Waits (bounded) until n launches are recorded, then a little longer so
  // that a launch which should not have happened has time to show up.
  std::vector<std::string> waitFor(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lines().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return lines();
  }

  std::wstring log_;
};

TEST_F(RealBrowser, OpensOnlyWebAddresses) {
  windowsView v;
  const std::string ignored[] = {
      "C:\\windows\\notepad.exe", "\\\\127.0.0.1\\share\\x.exe", "file:///C:/windows/notepad.exe",
      "ftp://127.0.0.1/", "notepad", "", "https://127.0.0.1/with\0nul"s};
  for (const auto& url : ignored) v.openBrowser(url);
  v.openBrowser("HTTPS://127.0.0.1:9/Verify?d=\xC3\xA4");
  v.openBrowser("http://127.0.0.1:9/sql-hilfe");
  const auto got = waitFor(2);
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"HTTPS://127.0.0.1:9/Verify?d=\xC3\xA4", "http://127.0.0.1:9/sql-hilfe"}));
}

TEST_F(RealBrowser, OpensFromAWorkerThread) {
  std::thread worker([] { windowsView().openBrowser("https://127.0.0.1:9/?setup=complete"); });
  worker.join();
  EXPECT_EQ(waitFor(1), (std::vector<std::string>{"https://127.0.0.1:9/?setup=complete"}));
}

}  // namespace
}  // namespace korvanta
