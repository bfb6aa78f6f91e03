// Drives the real korvanta-setup.exe from outside, as a user would see it:
//   gui_driver trust CA.der
//       trusts a test CA for this Wine prefix (machine root store)
//   gui_driver first PROGRAM OUTDIR
//       layout of all 30 controls, window frame, edit limits, screenshot
//       colours, the SQL help button, and closing while the pairing polls
//   gui_driver paired PROGRAM OUTDIR
//       the window after a successful pairing, screenshot, closing
// Screenshots are asked of the calling script: the driver writes
// OUTDIR\NAME.request and waits for OUTDIR\NAME.ppm (taken of the X root
// window). Browser launches reach the recorder registered in the prefix,
// whose log (tools/windows/browser_log.h) also tells that the desktop's shell
// started the browser, not the program. Every failed check prints a line
// starting with "FAIL"; the exit code is the number of failures (capped).
#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
  }
  std::fflush(stdout);
}

template <class T>
void checkEq(const T& got, const T& want, const std::string& what) {
  if (got == want) return;
  std::ostringstream os;
  os << what << ": got " << got << ", want " << want;
  check(false, os.str());
}

void checkEqText(const std::string& got, const std::string& want, const std::string& what) {
  check(got == want, what + ": got \"" + got + "\", want \"" + want + "\"");
}

std::string classOf(HWND h) {
  wchar_t name[256] = {};
  GetClassNameW(h, name, 256);
  return utf8(name);
}

// The addresses opened since the mark.
std::vector<std::string> pagesSince(std::uint64_t mark) {
  std::vector<std::string> out;
  for (const auto& l : korvanta::browserlog::since(mark)) out.push_back(l.address);
  return out;
}

// ---------------------------------------------------------------- screenshots

struct picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  COLORREF at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return RGB(rgb[i], rgb[i + 1], rgb[i + 2]);
  }
};

bool readPPM(const std::wstring& path, picture& p) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P6") return false;
  int values[3];
  for (int& v : values) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> v;
  }
  in.get();
  if (!in || values[2] != 255) return false;
  p.width = values[0];
  p.height = values[1];
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  return static_cast<std::size_t>(in.gcount()) == p.rgb.size();
}

bool screenshot(const std::wstring& outdir, const std::wstring& name, picture& p) {
  const std::wstring ppm = outdir + L"\\" + name + L".ppm";
  DeleteFileW(ppm.c_str());
  std::ofstream(std::filesystem::path(outdir + L"\\" + name + L".request")) << "screenshot\n";
  if (!waitUntil([&] { return GetFileAttributesW(ppm.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60s)) {
    check(false, "no screenshot " + utf8(name) + " within 60 s (is the screenshot loop running?)");
    return false;
  }
  const bool ok = readPPM(ppm, p);
  check(ok, "screenshot " + utf8(name) + " is readable");
  return ok;
}

std::string hex(COLORREF c) {
  char s[32];
  std::snprintf(s, sizeof s, "RGB(%d, %d, %d)", GetRValue(c), GetGValue(c), GetBValue(c));
  return s;
}

bool similar(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// ---------------------------------------------------------------- the program

bool start(program& p, const std::wstring& path, const std::wstring& outdir) {
  const std::string problem = launch(p, path, outdir);
  check(problem.empty(), problem);
  return problem.empty();
}

std::vector<HWND> children(HWND window) {
  std::vector<HWND> out;
  for (HWND h = GetWindow(window, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(h);
  return out;
}

RECT clientRectOf(HWND control, HWND parent) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void checkFrame(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  checkEq<long>(r.left, 180, "window x");
  checkEq<long>(r.top, 20, "window y");
  checkEq<long>(r.right - r.left, 760, "window width");
  checkEq<long>(r.bottom - r.top, 930, "window height");
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  // Visible now; the creation style itself is exactly 0x00CA0000.
  checkEq<DWORD>(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), 0x00CA0000, "window style");
  check(!(style & WS_THICKFRAME) && !(style & WS_MAXIMIZEBOX), "no sizing border, no maximise box");
  checkEqText(textOf(window), "Korvanta – Windows Connector", "window title");
}

void checkLayout(HWND window, bool afterPairing) {
  const auto kids = children(window);
  checkEq<std::size_t>(kids.size(), 30, "number of controls");
  for (std::size_t i = 0; i < kids.size() && i < korvanta::expected::layout.size(); ++i) {
    const auto& e = korvanta::expected::layout[i];
    const HWND h = kids[i];
    const std::string at = "control " + std::to_string(i + 1) + " ";
    // Windows answers with the system class's own spelling ("Static").
    const std::string cls = classOf(h);
    check(CompareStringOrdinal(wide(cls).c_str(), -1, wide(e.className).c_str(), -1, TRUE) == CSTR_EQUAL,
          at + "class: got " + cls + ", want " + e.className);
    std::string text = e.text;
    bool enabled = e.enabled;
    if (afterPairing) {
      // The dev service names a company with "&" for this run (gui_test.sh):
      // the account line, a static, shows it as written.
      if (static_cast<int>(i) == korvanta::expected::accountIndex) text = "Verbunden mit: Müller & Söhne GmbH";
      if (static_cast<int>(i) == korvanta::expected::browserIndex) text = "Browser erneut öffnen";
      if (static_cast<int>(i) == korvanta::expected::statusIndex)
        text = "2/2  Konto verbunden. Prüfe jetzt die SQL-Daten und starte die Installation.";
      if (static_cast<int>(i) == korvanta::expected::browserIndex ||
          static_cast<int>(i) == korvanta::expected::installIndex)
        enabled = true;
    } else if (static_cast<int>(i) == korvanta::expected::statusIndex) {
      // The pairing may already have rewritten the status line.
      const std::string got = textOf(h);
      if (got.rfind("1/2  Browser wurde ge", 0) == 0) text = got;
    } else if (static_cast<int>(i) == korvanta::expected::browserIndex &&
               IsWindowEnabled(kids[korvanta::expected::browserIndex])) {
      text = "Browser erneut öffnen";
      enabled = true;
    }
    // A password edit does not hand its text to other processes; it is empty anyway.
    if (e.style != korvanta::expected::password) checkEqText(textOf(h), text, at + "text");
    // WS_DISABLED is how the disabled buttons show; an edit moves WS_BORDER
    // from its style into its own state when it is created.
    std::uint32_t style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_STYLE)) & ~WS_DISABLED;
    if (e.style == korvanta::expected::edit || e.style == korvanta::expected::password) style |= WS_BORDER;
    checkEq<std::uint32_t>(style, e.style, at + "style");
    const RECT r = clientRectOf(h, window);
    checkEq<long>(r.left, e.x, at + "x");
    checkEq<long>(r.top, e.y, at + "y");
    checkEq<long>(r.right - r.left, e.width, at + "width");
    checkEq<long>(r.bottom - r.top, e.height, at + "height");
    checkEq<int>(GetDlgCtrlID(h), e.id, at + "id");
    checkEq<bool>(IsWindowEnabled(h) != FALSE, enabled, at + "enabled");
    if (e.style == korvanta::expected::edit || e.style == korvanta::expected::password) {
      DWORD_PTR limit = 0;
      SendMessageTimeoutW(h, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 5000, &limit);
      checkEq<DWORD_PTR>(limit, 256, at + "edit limit");
    }
  }
}

// What a user can type into an edit stops at 256 characters.
void checkTyping(HWND edit) {
  for (int i = 0; i < 300; ++i) {
    DWORD_PTR ignored;
    SendMessageTimeoutW(edit, WM_CHAR, L'7', 1, SMTO_ABORTIFHUNG, 5000, &ignored);
  }
  checkEq<std::size_t>(textOf(edit).size(), 256, "characters typed into the port field");
  DWORD_PTR ignored;
  SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 5000, &ignored);
}

// Looks for the text colour among the pixels of a control's rectangle.
bool hasTextColour(const picture& shot, POINT origin, const RECT& r) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (similar(shot.at(origin.x + x, origin.y + y), RGB(238, 241, 245), 6)) return true;
  return false;
}

void checkColours(const picture& shot, HWND window) {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const auto kids = children(window);
  if (kids.size() != 30) return;
  const auto pixel = [&](int x, int y) { return shot.at(origin.x + x, origin.y + y); };
  const auto expectPixel = [&](int x, int y, COLORREF want, const std::string& what) {
    const COLORREF got = pixel(x, y);
    check(got == want, what + " at client (" + std::to_string(x) + ", " + std::to_string(y) + "): got " + hex(got) +
                           ", want " + hex(want));
  };
  const COLORREF windowColour = RGB(13, 16, 20);
  const COLORREF editColour = RGB(22, 26, 32);
  expectPixel(10, 10, windowColour, "window background");
  expectPixel(720, 300, windowColour, "window background");
  expectPixel(20, 700, windowColour, "window background");
  // Empty parts of static controls are drawn with the window's colour, not the system's.
  expectPixel(40 + 185, 24 + 4, windowColour, "heading background");
  expectPixel(42 + 640, 737 + 44, windowColour, "status line background");
  expectPixel(230 + 460, 301 + 28, windowColour, "hint background");
  // Edits: the edit colour inside the border, also where there is no text.
  for (int id = 101; id <= 106; ++id) {
    const RECT r = clientRectOf(GetDlgItem(window, id), window);
    expectPixel(r.right - 20, r.top + 15, editColour, "edit " + std::to_string(id) + " background");
  }
  // The light text colour in headings, statics and edits.
  for (int i : {0, 2, 3, 27, 9, 15}) {
    const RECT r = clientRectOf(kids[i], window);
    check(hasTextColour(shot, origin, r), "text colour RGB(238, 241, 245) in control " + std::to_string(i + 1));
  }
  // Buttons keep the system's colours.
  const RECT help = clientRectOf(kids[korvanta::expected::sqlHelpIndex], window);
  expectPixel(help.left + 5, help.top + 5, GetSysColor(COLOR_BTNFACE), "SQL help button face");
}

// The pages opened since the mark, each by the desktop's shell (explorer.exe
// started the browser, SW_SHOWNORMAL), not by the elevated program itself.
void checkBrowserLog(std::uint64_t mark, const std::vector<std::string>& want, const std::string& what) {
  waitUntil([&] { return pagesSince(mark).size() >= want.size(); }, 30s);
  std::this_thread::sleep_for(1s);  // nothing more may arrive
  const auto launches = korvanta::browserlog::since(mark);
  std::vector<std::string> got;
  std::string all;
  bool byShell = true;
  for (const auto& l : launches) {
    got.push_back(l.address);
    all += "\n    " + l.address + " (started by " + l.launcher + ", show command " + l.show + ")";
    byShell = byShell && l.launcher == "explorer.exe" && l.show == "1";
  }
  check(got == want, what + ": browser opened" + (all.empty() ? " nothing" : all));
  check(byShell, what + ": every page opened through the desktop's shell with SW_SHOWNORMAL" + all);
}

void closeAndExpectZero(program& p, const std::string& when) {
  PostMessageW(p.window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(p.pi.hProcess, 20000) == WAIT_OBJECT_0;
  check(ended, "the process ends within 20 s of closing the window " + when);
  DWORD code = 1234;
  GetExitCodeProcess(p.pi.hProcess, &code);
  if (ended) checkEq<DWORD>(code, 0, "exit status after closing " + when);
}

std::string baseURLFromLog(const std::string& verificationURL) {
  // scheme://host:port of the verification page the service sent.
  const auto slash = verificationURL.find('/', verificationURL.find("://") + 3);
  return verificationURL.substr(0, slash);
}

int firstScenario(const std::wstring& path, const std::wstring& outdir) {
  const std::uint64_t logMark = korvanta::browserlog::mark();
  program p;
  if (!start(p, path, outdir)) return failures;

  checkFrame(p.window);
  checkLayout(p.window, false);
  picture shot;
  if (screenshot(outdir, L"first", shot)) checkColours(shot, p.window);
  checkTyping(GetDlgItem(p.window, 106));

  // The pairing opens the verification page and then polls the service.
  const HWND status = children(p.window)[korvanta::expected::statusIndex];
  const bool polling = waitUntil([&] { return textOf(status).rfind("1/2  Browser wurde ge", 0) == 0; }, 60s);
  checkEqText(textOf(status),
              "1/2  Browser wurde geöffnet. Bestätige dort diesen Windows-PC für dein Korvanta-Konto.",
              "status line once the pairing has started");
  waitUntil([&] { return !pagesSince(logMark).empty(); }, 30s);
  const auto opened = pagesSince(logMark);
  const std::string verification = opened.empty() ? "" : opened[0];
  check(verification.find("https://127.0.0.1:") == 0, "the pairing opened the verification page: " + verification);

  // The SQL help button, clicked from outside.
  DWORD_PTR ignored;
  SendMessageTimeoutW(GetDlgItem(p.window, 202), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  checkBrowserLog(logMark, {verification, baseURLFromLog(verification) + "/sql-hilfe"}, "after the SQL help button");

  // Still polling: a few claims go out, then the window is closed.
  std::this_thread::sleep_for(3s);
  check(polling && IsWindowEnabled(GetDlgItem(p.window, 203)) && !IsWindowEnabled(GetDlgItem(p.window, 201)),
        "the pairing is waiting for approval when the window is closed");
  closeAndExpectZero(p, "while the pairing polls");
  return failures;
}

int pairedScenario(const std::wstring& path, const std::wstring& outdir) {
  const std::uint64_t logMark = korvanta::browserlog::mark();
  program p;
  if (!start(p, path, outdir)) return failures;
  const HWND status = children(p.window)[korvanta::expected::statusIndex];
  const bool paired = waitUntil([&] { return textOf(status).rfind("2/2", 0) == 0; }, 90s);
  check(paired, "the pairing is approved within 90 s; status line: " + textOf(status));
  checkLayout(p.window, true);
  picture shot;
  if (screenshot(outdir, L"paired", shot)) checkColours(shot, p.window);

  // The browser button reopens the verification page.
  waitUntil([&] { return !pagesSince(logMark).empty(); }, 30s);
  const auto opened = pagesSince(logMark);
  const std::string verification = opened.empty() ? "" : opened[0];
  DWORD_PTR ignored;
  SendMessageTimeoutW(GetDlgItem(p.window, 203), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  checkBrowserLog(logMark, {verification, verification}, "after the browser button");
  closeAndExpectZero(p, "after the pairing");
  return failures;
}

int trustCA(const std::wstring& derPath) {
  std::ifstream in(std::filesystem::path(derPath), std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  check(!der.empty(), "CA file is readable: " + utf8(derPath));
  const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  check(store != nullptr, "machine root store opens");
  if (store == nullptr || der.empty()) return failures;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                      reinterpret_cast<const BYTE*>(der.data()),
                                                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                      nullptr);
  check(added != FALSE, "CA added to the machine root store");
  CertCloseStore(store, 0);
  return failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  int result;
  if (mode == L"trust" && argc == 3) {
    result = trustCA(argv[2]);
  } else if (mode == L"first" && argc == 4) {
    result = firstScenario(argv[2], argv[3]);
  } else if (mode == L"paired" && argc == 4) {
    result = pairedScenario(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: gui_driver trust CA.der | first PROGRAM OUTDIR | paired PROGRAM OUTDIR\n");
    return 2;
  }
  std::printf("%s: %d failed checks\n", utf8(mode).c_str(), failures);
  return result > 100 ? 100 : result;
}
