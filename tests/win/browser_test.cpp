// How pages are opened: the desktop's shell first, ShellExecuteW only when the
// shell was never asked, always on a helper thread. Through the routes seam,
// and for real under Wine, where the recorder registered for http and https
// in the test prefix logs which process started it.
#include <windows.h>
#include <exdisp.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/windows/browser_log.h"
#include "win/browser_launch.h"
#include "win/com_init.h"
#include "win/desktop_shell.h"
#include "win/windows_view.h"

namespace korvanta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Records the routes taken, from any thread; the desktop route may be told to
// fail or to hang until released.
class fakeRoutes {
 public:
  struct call {
    std::string route;
    std::wstring address;
    bool inSingleThreadedApartment;
    bool operator==(const call&) const = default;
  };

  bool desktopAnswers = true;

  browserRoutes routes() {
    return {
        [this](const std::wstring& address) {
          record("desktop", address);
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !hold_; });
          return desktopAnswers;
        },
        [this](const std::wstring& address) { record("shellExecute", address); },
    };
  }

  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    cv_.notify_all();
  }

  // Waits (bounded) for n calls, then a little longer for any that should not come.
  std::vector<call> waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    cv_.wait_for(lock, 300ms, [&] { return calls_.size() > n; });
    return calls_;
  }

 private:
  void record(const char* route, const std::wstring& address) {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
    {
      std::lock_guard lock(mu_);
      calls_.push_back({route, address, sta});
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<call> calls_;
};

TEST(BrowserRoutes, DesktopShellFirstShellExecuteOnlyWhenItWasNeverAsked) {
  struct row {
    bool desktopAnswers;
    browserRoute taken;
    std::vector<std::string> routes;
  };
  const row rows[] = {
      {true, browserRoute::desktopShell, {"desktop"}},
      {false, browserRoute::shellExecute, {"desktop", "shellExecute"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.desktopAnswers ? "desktop answers" : "desktop fails");
    fakeRoutes fake;
    fake.desktopAnswers = r.desktopAnswers;
    EXPECT_EQ(openPage(L"https://127.0.0.1:9/a", fake.routes()), r.taken);
    const auto calls = fake.waitFor(r.routes.size());
    ASSERT_EQ(calls.size(), r.routes.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].route, r.routes[i]);
      EXPECT_EQ(calls[i].address, L"https://127.0.0.1:9/a");
    }
  }
}

// A hung shell holds only the helper thread; the page goes on to the fallback
// only when the desktop route reports that it never asked the shell.
TEST(BrowserRoutes, OpenBrowserReturnsAtOnceAndRunsTheRouteOnAHelperThread) {
  for (const bool desktopAnswers : {true, false}) {
    SCOPED_TRACE(desktopAnswers ? "desktop answers" : "desktop fails");
    fakeRoutes fake;
    fake.desktopAnswers = desktopAnswers;
    fake.hold();
    windowsView v(fake.routes());
    const auto before = std::chrono::steady_clock::now();
    v.openBrowser("https://127.0.0.1:9/ä?x=1");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    const auto held = fake.waitFor(1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].route, "desktop");
    EXPECT_TRUE(held[0].inSingleThreadedApartment) << "COM is initialised on the helper thread";
    fake.release();
    const std::size_t want = desktopAnswers ? 1 : 2;
    const auto calls = fake.waitFor(want);
    ASSERT_EQ(calls.size(), want);
    if (!desktopAnswers) {
      EXPECT_EQ(calls[1], (fakeRoutes::call{"shellExecute", L"https://127.0.0.1:9/\u00E4?x=1", true}));
    }
  }
}

TEST(BrowserRoutes, OnlyWebAddressesReachARoute) {
  fakeRoutes fake;
  windowsView v(fake.routes());
  const std::string ignored[] = {
      "C:\\windows\\notepad.exe", "\\\\127.0.0.1\\share\\x.exe", "file:///C:/windows/notepad.exe",
      "ftp://127.0.0.1/",         "notepad",                     "",
      "https://127.0.0.1/with\0nul"s, " https://127.0.0.1/"};
  for (const auto& url : ignored) v.openBrowser(url);
  v.openBrowser("HTTP://127.0.0.1:9/Upper");
  const auto calls = fake.waitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, L"HTTP://127.0.0.1:9/Upper");
}

// Under Wine, with the recorder of the test prefix: which process started the
// browser, with which show command (SW_SHOWNORMAL on both routes). Addresses
// carry this process's id, since tests side by side share the recorder's log.
class RealBrowser : public ::testing::Test {
 protected:
  // Wine starts its desktop shell with the first process that needs a
  // desktop, and it takes a moment to offer its shell windows; on Windows
  // Explorer runs all along. The program opens its first page only after a
  // round trip to the service, a test at once.
  void SetUp() override {
    ensureComOnThisThread();
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      IUnknown* shellWindows = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&shellWindows)))) {
        shellWindows->Release();
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the desktop's shell does not offer its shell windows";
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string page(const std::string& rest) const {
    return "https://127.0.0.1:9/" + std::to_string(GetCurrentProcessId()) + "/" + rest;
  }

  // Waits (bounded) until n of this process's launches are logged, then a
  // little longer so that one which should not have happened shows up too.
  std::vector<browserlog::launch> waitFor(std::size_t n) const {
    const auto ours = [&] {
      std::vector<browserlog::launch> out;
      for (auto& l : browserlog::since(mark_))
        if (l.address.find(page("")) != std::string::npos) out.push_back(l);
      return out;
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (ours().size() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    return ours();
  }

  std::uint64_t mark_ = browserlog::mark();
};

std::wstring wideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST_F(RealBrowser, TheDesktopShellOpensThePage) {
  ensureComOnThisThread();
  const desktopShellResult result = openWithDesktopShell(wideOf(page("desktop")));
  EXPECT_TRUE(result.handedOver) << result.failure;
  EXPECT_EQ(waitFor(1), (std::vector<browserlog::launch>{{"explorer.exe", "1", page("desktop")}}));
}

TEST_F(RealBrowser, ShellExecuteOpensThePageWhenTheDesktopShellWasNeverAsked) {
  ensureComOnThisThread();
  browserRoutes routes = systemBrowserRoutes();
  routes.desktopShell = [](const std::wstring&) { return false; };
  EXPECT_EQ(openPage(wideOf(page("fallback")), routes), browserRoute::shellExecute);
  EXPECT_EQ(waitFor(1), (std::vector<browserlog::launch>{{"win_tests.exe", "1", page("fallback")}}));
}

TEST_F(RealBrowser, PagesFromTheWindowThreadAndAWorkerOpenThroughTheDesktopShell) {
  windowsView v;
  v.openBrowser(page("Verify?d=ä"));
  std::thread worker([&] { windowsView().openBrowser(page("?setup=complete")); });
  worker.join();
  auto got = waitFor(2);
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  EXPECT_EQ(got, (std::vector<browserlog::launch>{{"explorer.exe", "1", page("?setup=complete")},
                                                  {"explorer.exe", "1", page("Verify?d=ä")}}));
}

}  // namespace
}  // namespace korvanta
