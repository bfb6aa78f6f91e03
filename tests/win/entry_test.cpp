// The entry's elevation path through its seam: the relaunch, and the
// relaunched instance that still has no administrator rights.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf16.h"
#include "win/entry.h"
#include "win/main_window.h"
#include "win/wide.h"

namespace korvanta {
namespace {

// One shell-execute call as the fake saw it; null pointers become a flag plus an empty string, so
// a null argument and an empty one stay distinguishable.
struct shellCall {
  bool ownerNull;
  std::wstring verb, file, parameters;
  bool fileNull, parametersNull, directoryNull;
  int show;
};

struct message {
  std::string title, text;
};

// The state behind the seam: admin is what the rights query answers, arguments is what the
// argument query returns, and the counters and lists record every call made through it.
struct fakeElevation {
  bool admin = false;
  std::vector<std::wstring> arguments;
  int adminQueries = 0;
  std::vector<shellCall> calls;
  std::vector<message> messages;

  // The four lambdas capture this, so the fake must outlive every use of the returned calls; each
  // test keeps it alive across runEntry or adminElevate. They follow elevationCalls' member order:
  // rights query, shell execute, argument list, message box.
  elevationCalls seam() {
    return {
        [this] {
          ++adminQueries;
          return admin;
        },
        [this](HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
               const wchar_t* directory, int show) {
          // Building a std::wstring from a null pointer is undefined, so each null is stored as
          // L"" and noted in its own flag.
          calls.push_back({owner == nullptr, verb ? verb : L"", file ? file : L"", parameters ? parameters : L"",
                           file == nullptr, parameters == nullptr, directory == nullptr, show});
        },
        [this] { return arguments; },
        [this](const std::string& title, const std::string& text) { messages.push_back({title, text}); },
    };
  }
};

// Counts this thread's top-level windows; the callback increments the int whose address travels as
// LPARAM. Comparing counts before and after a run shows that no window was left open.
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

// This process's main window, if any: other test processes may show theirs
// at the same time.
HWND ourMainWindow() {
  // FindWindowExW with the previous handle continues the search after it, so every window of the
  // class is visited once.
  for (HWND h = FindWindowW(L"KorvantaSetupV90", nullptr); h != nullptr;
       h = FindWindowExW(nullptr, h, L"KorvantaSetupV90", nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == GetCurrentProcessId()) return h;
  }
  return nullptr;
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
  // The buffer is four times MAX_PATH so that a long module path is not cut before the comparison.
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  EXPECT_FALSE(c.fileNull);
  EXPECT_EQ(c.file, self);
  EXPECT_FALSE(c.parametersNull);
  EXPECT_EQ(c.parameters, L"--elevated");
  EXPECT_TRUE(c.directoryNull);
  EXPECT_EQ(c.show, SW_SHOWNORMAL);
  // The rights are asked once only, even though the run then relaunches.
  EXPECT_EQ(fake.adminQueries, 1);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(pairings, 0);
  EXPECT_EQ(windowsOfThisThread(), windowsBefore);
  EXPECT_EQ(ourMainWindow(), nullptr);
}

// The relaunched instance without administrator rights (UAC off, a standard
// user): one message box, no further relaunch, no window, no worker.
TEST(Elevation, RelaunchWithoutRightsTellsTheUserAndEnds) {
  fakeElevation fake;
  // The instance already carries the relaunch argument and still lacks rights, so it must report
  // instead of relaunching again.
  fake.arguments = {L"--elevated"};
  int pairings = 0;
  entrySettings settings;
  settings.elevation = fake.seam();
  settings.baseURL = "https://127.0.0.1:9";
  settings.pairing = [&] { ++pairings; };
  const int windowsBefore = windowsOfThisThread();

  runEntry(settings);

  EXPECT_TRUE(fake.calls.empty());
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].title, "Korvanta – Windows Connector");
  EXPECT_EQ(fake.messages[0].text,
            "Für die Einrichtung werden Administratorrechte benötigt. Bitte starte den Installer mit "
            "einem Administratorkonto.");
  EXPECT_EQ(pairings, 0);
  EXPECT_EQ(windowsOfThisThread(), windowsBefore);
  EXPECT_EQ(ourMainWindow(), nullptr);
}

TEST(Elevation, OnlyTheExactRelaunchArgumentStopsTheRelaunch) {
  struct row {
    bool admin;
    std::vector<std::wstring> arguments;
    bool elevated;
    std::size_t relaunches, messages;
  };
  // Administrator rights always win. Without them, an argument list holding exactly "--elevated",
  // as in the last two rows, gives one message and no relaunch; "--Elevated", "elevated" and
  // "--elevated=1" each still relaunch once.
  const row rows[] = {
      {true, {}, true, 0, 0},
      {true, {L"--elevated"}, true, 0, 0},
      {false, {}, false, 1, 0},
      {false, {L"--verbose"}, false, 1, 0},
      {false, {L"--Elevated"}, false, 1, 0},
      {false, {L"elevated"}, false, 1, 0},
      {false, {L"--elevated=1"}, false, 1, 0},
      {false, {L"--elevated"}, false, 0, 1},
      {false, {L"x", L"--elevated"}, false, 0, 1},
  };
  for (const auto& r : rows) {
    fakeElevation fake;
    fake.admin = r.admin;
    fake.arguments = r.arguments;
    // Names the row's rights and arguments in any failure message.
    SCOPED_TRACE(std::string(r.admin ? "admin, " : "not admin, ") + testing::PrintToString(r.arguments));
    EXPECT_EQ(adminElevate(fake.seam()), r.elevated);
    EXPECT_EQ(fake.calls.size(), r.relaunches);
    EXPECT_EQ(fake.messages.size(), r.messages);
  }
}

TEST(Elevation, CommandLineArgumentsAsWindowsSplitsThem) {
  struct row {
    const wchar_t* commandLine;
    std::vector<std::wstring> arguments;
  };
  // The program name, even quoted with spaces and non-ASCII letters, is not returned; quotes
  // around an argument are removed and a quoted "a b" stays one argument.
  const row rows[] = {
      {L"\"C:\\Users\\J\u00FCrgen M\u00FCller\\Downloads\\korvanta-setup.exe\" --elevated", {L"--elevated"}},
      {L"korvanta-setup.exe", {}},
      {L"korvanta-setup.exe \"--elevated\"", {L"--elevated"}},
      {L"korvanta-setup.exe \"a b\" --elevated c", {L"a b", L"--elevated", L"c"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.commandLine)));
    EXPECT_EQ(commandLineArguments(r.commandLine), r.arguments);
  }
}

TEST(Elevation, OwnPathIsTheFullExecutablePath) {
  const std::string path = ownExecutablePath();
  // A full path begins with a drive letter, as in "C:\…", so its second character is the colon.
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path[1], ':');
  EXPECT_NE(path.find("win_tests.exe"), std::string::npos) << path;
}

}  // namespace
}  // namespace korvanta
