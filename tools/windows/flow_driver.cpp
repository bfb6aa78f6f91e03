// Drives one whole run of the real korvanta-setup.exe as a user would:
//   flow_driver PROGRAM OUTDIR pair
//       waits for the pairing to end, then closes the window
//   flow_driver PROGRAM OUTDIR install USER PASSWORD PORT
//       after the approval fills login, password and port, clicks the install
//       button, follows the status line to its end, then closes the window
// Every status text seen is printed as "STATUS: ..."; the last one is written
// to OUTDIR\final-status.txt (UTF-8) for the calling script to compare.
// Screenshots are asked of the calling script as in gui_driver: the driver
// writes OUTDIR\NAME.request and waits for OUTDIR\NAME.ppm. Exit code 0 when
// the program behaved (window found, ended with status 0 when closed).
// All its waits together stay below the time the calling script gives it
// (tools/flow.sh), so a hang ends with the driver's own diagnosis.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/utf16.h"
#include "tools/windows/browser_log.h"
#include "tools/windows/driver_common.h"
#include "tests/gui/expected_layout.h"

namespace {

using namespace korvanta::driver;
using clock_ = std::chrono::steady_clock;
using namespace std::chrono_literals;

void setTextOf(HWND h, const std::string& text) {
  const std::wstring w = wide(text);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000, &ignored);
}

void screenshot(const std::wstring& outdir, const std::wstring& name) {
  const std::wstring ppm = outdir + L"\\" + name + L".ppm";
  DeleteFileW(ppm.c_str());
  std::ofstream(std::filesystem::path(outdir + L"\\" + name + L".request")) << "screenshot\n";
  if (!waitUntil([&] { return GetFileAttributesW(ppm.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15s))
    std::printf("NOTE: no screenshot %s within 15 s\n", utf8(name).c_str());
}

HWND childAt(HWND window, int index) {
  int i = 0;
  for (HWND h = GetWindow(window, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT), ++i)
    if (i == index) return h;
  return nullptr;
}

// Whether a launch of the browser stand-in after the mark opened an address
// holding needle (tools/windows/browser_log.h).
bool recorded(std::uint64_t mark, const std::string& needle) {
  for (const auto& l : korvanta::browserlog::since(mark))
    if (l.address.find(needle) != std::string::npos) return true;
  return false;
}

bool isRunStep(const std::string& s) {
  return s.rfind("1/4", 0) == 0 || s.rfind("2/4", 0) == 0 || s.rfind("3/4", 0) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || (std::wstring(argv[3]) == L"install" && argc < 7)) {
    std::fprintf(stderr, "usage: flow_driver PROGRAM OUTDIR pair | install USER PASSWORD PORT\n");
    return 2;
  }
  const std::wstring path = argv[1];
  const std::wstring outdir = argv[2];
  const bool install = std::wstring(argv[3]) == L"install";

  // Pages this run opens are those the browser log gets from here on.
  const std::uint64_t browserMark = korvanta::browserlog::mark();
  program p;
  if (const std::string problem = launch(p, path, outdir); !problem.empty()) {
    std::printf("FAIL: %s\n", problem.c_str());
    return 1;
  }
  const HWND status = childAt(p.window, korvanta::expected::statusIndex);
  std::string last;
  const auto follow = [&](const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
          const std::string now = textOf(status);
          if (now != last) {
            last = now;
            std::printf("STATUS: %s\n", now.c_str());
            std::fflush(stdout);
          }
          return done(now);
        },
        limit);
  };

  screenshot(outdir, L"1-start");
  // The pairing ends in the approval or one of its failure texts.
  const bool paired = follow([](const std::string& s) { return s.rfind("1/2", 0) != 0; }, 90s);
  screenshot(outdir, L"2-paired");
  int failures = paired ? 0 : 1;
  if (!paired) std::printf("FAIL: the pairing did not end within 90 s\n");

  if (install && paired && last.rfind("2/2", 0) == 0) {
    setTextOf(GetDlgItem(p.window, 104), utf8(argv[4]));
    setTextOf(GetDlgItem(p.window, 105), utf8(argv[5]));
    setTextOf(GetDlgItem(p.window, 106), utf8(argv[6]));
    screenshot(outdir, L"3-form");
    const std::string paired2 = last;
    // While the run downloads, extracts and waits for the script, the window
    // must keep answering: sample it every 50 ms and keep the worst time.
    std::atomic<bool> sampling{true};
    long long worstMs = 0, samples = 0, unanswered = 0;
    std::thread sampler([&] {
      while (sampling.load()) {
        const auto sent = clock_::now();
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(p.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored)) ++unanswered;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_::now() - sent).count();
        if (ms > worstMs) worstMs = ms;
        ++samples;
        std::this_thread::sleep_for(50ms);
      }
    });
    PostMessageW(GetDlgItem(p.window, 201), BM_CLICK, 0, 0);
    bool shotRunning = false;
    const bool ended = follow(
        [&](const std::string& s) {
          if (!shotRunning && s.rfind("3/4", 0) == 0) {
            shotRunning = true;
            screenshot(outdir, L"4-running");
          }
          return s != paired2 && !isRunStep(s);
        },
        240s);
    sampling = false;
    sampler.join();
    std::printf("RESPONSIVENESS: worst %lld ms over %lld samples, %lld unanswered\n", worstMs, samples, unanswered);
    if (!ended) {
      ++failures;
      std::printf("FAIL: the installation did not end within 240 s\n");
    }
    // The completion page opens 0.9 s after the success text.
    if (last.rfind("4/4", 0) == 0 &&
        !waitUntil([&] { return recorded(browserMark, "/?setup=complete"); }, 30s))
      std::printf("NOTE: no completion page recorded within 30 s of the success text\n");
    std::printf("BUTTON: %s\n", textOf(GetDlgItem(p.window, 201)).c_str());
    screenshot(outdir, L"5-end");
  }
  std::ofstream(std::filesystem::path(outdir + L"\\final-status.txt"), std::ios::binary) << last;

  PostMessageW(p.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(p.pi.hProcess, 30000) != WAIT_OBJECT_0) {
    std::printf("FAIL: the program did not end within 30 s of closing its window\n");
    return 1;
  }
  DWORD code = 1;
  GetExitCodeProcess(p.pi.hProcess, &code);
  if (code != 0) {
    std::printf("FAIL: exit status %lu\n", static_cast<unsigned long>(code));
    ++failures;
  }
  return failures;
}
