// The real main window with the real window procedure, in this process: the
// layout as built, the Windows view operations, the colours, the command
// routing and the control rules. Needs a display (Xvfb under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/controller.h"
#include "core/pairing_state.h"
#include "core/utf16.h"
#include "tests/gui/expected_layout.h"
#include "win/layout.h"
#include "win/main_window.h"
#include "win/resources.h"
#include "win/wide.h"
#include "win/window_proc.h"
#include "win/windows_view.h"

namespace korvanta {
namespace {

using namespace std::string_literals;

const std::string baseURL = "https://127.0.0.1:9";

// The real view for texts and enabling; browser requests are only recorded,
// so that commands can be checked without starting anything.
class commandView : public windowsView {
 public:
  void openBrowser(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

std::wstring classOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

std::wstring wideOf(const std::string& utf8) { return wide(u16(utf8)); }

// What CreateWindowExW was asked for, seen by a CBT hook before the control
// can change it (an edit moves WS_BORDER from its style into its own state).
struct creation {
  std::wstring className, text;
  DWORD style, exStyle;
  int x, y, width, height;
  HWND parent;
  INT_PTR id;
};
std::vector<creation> creations;

LRESULT CALLBACK recordCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    const auto text = [](LPCWSTR s) { return IS_INTRESOURCE(s) || s == nullptr ? std::wstring() : std::wstring(s); };
    // Windows may add windows of its own (an IME window); only ours count.
    if (!(cs->style & WS_CHILD) && text(cs->lpszClass) != L"KorvantaSetupV90") return CallNextHookEx(nullptr, code, wParam, lParam);
    creations.push_back({text(cs->lpszClass), text(cs->lpszName), static_cast<DWORD>(cs->style),
                         static_cast<DWORD>(cs->dwExStyle), cs->x, cs->y, cs->cx, cs->cy, cs->hwndParent,
                         reinterpret_cast<INT_PTR>(cs->hMenu)});
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Removes the quit message that destroying the window posts, and anything else
// left in this thread's queue.
void drainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool once = [] {
      createResources();
      registerWindowClass(GetModuleHandleW(nullptr), LoadCursorW(nullptr, IDC_ARROW));
      return true;
    }();
    (void)once;
    pairingState = pairingRecord{};
    installRunning = false;
    installDone = false;
    controlsByID.clear();
    mainWindow = statusLabel = accountLabel = browserButton = installButton = nullControl;
    installView(&view_);
    configureController(baseURL, [this](setupForm form) {
      ++starts_;
      lastForm_ = std::move(form);
      return true;
    });
    creations.clear();
    const HHOOK hook = SetWindowsHookExW(WH_CBT, recordCreation, nullptr, GetCurrentThreadId());
    window_ = createMainWindow(GetModuleHandleW(nullptr));
    UnhookWindowsHookEx(hook);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    DestroyWindow(window_);
    drainQueue();
    installView(nullptr);
  }

  // Sends a command as a control would, and returns the window procedure's result.
  LRESULT command(int id, int code = BN_CLICKED) {
    return SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, code), 0);
  }

  std::vector<HWND> children() const {
    std::vector<HWND> out;
    for (HWND h = GetWindow(window_, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(h);
    return out;
  }

  HFONT fontFor(expected::font f) const {
    switch (f) {
      case expected::font::body: return fontBody;
      case expected::font::small: return fontSmall;
      case expected::font::heading: return fontHeading;
    }
    return nullptr;
  }

  commandView view_;
  HWND window_ = nullptr;
  int starts_ = 0;
  setupForm lastForm_;
};

TEST_F(RealWindow, BuildsEveryControlInOrder) {
  // The main window first, then its 30 controls with exactly the table's values.
  ASSERT_EQ(creations.size(), 1 + expected::layout.size());
  EXPECT_EQ(creations[0].className, L"KorvantaSetupV90");
  EXPECT_EQ(creations[0].style, 0x00CA0000u);
  for (std::size_t i = 0; i < expected::layout.size(); ++i) {
    const auto& e = expected::layout[i];
    const auto& c = creations[i + 1];
    SCOPED_TRACE("creation " + std::to_string(i + 1) + " \"" + e.text + "\"");
    EXPECT_EQ(c.className, wideOf(e.className));
    EXPECT_EQ(c.text, wideOf(e.text));
    EXPECT_EQ(c.style, e.style);
    EXPECT_EQ(c.exStyle, 0u);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.width, e.width);
    EXPECT_EQ(c.height, e.height);
    EXPECT_EQ(c.parent, window_);
    EXPECT_EQ(c.id, e.id);
  }

  const auto kids = children();
  ASSERT_EQ(kids.size(), expected::layout.size());
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const auto& e = expected::layout[i];
    const HWND h = kids[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + e.text + "\"");
    // Windows answers with the system class's own spelling ("Static"); class
    // names compare without regard to case.
    EXPECT_EQ(CompareStringOrdinal(classOf(h).c_str(), -1, wideOf(e.className).c_str(), -1, TRUE), CSTR_EQUAL)
        << utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(classOf(h).c_str())), nulRule::windowText);
    EXPECT_EQ(getText(toControl(h)), e.text);
    // WS_DISABLED is how the two disabled buttons show; an edit keeps its
    // WS_BORDER to itself.
    const std::uint32_t style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_STYLE)) & ~WS_DISABLED;
    EXPECT_EQ(e.className == std::string("EDIT") ? style | WS_BORDER : style, e.style);
    EXPECT_EQ(GetWindowLongW(h, GWL_EXSTYLE), 0);
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, e.x);
    EXPECT_EQ(r.top, e.y);
    EXPECT_EQ(r.right - r.left, e.width);
    EXPECT_EQ(r.bottom - r.top, e.height);
    EXPECT_EQ(GetDlgCtrlID(h), e.id);
    EXPECT_EQ(IsWindowEnabled(h) != FALSE, e.enabled);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), fontFor(e.fontKind));
    if (e.id != 0) {
      EXPECT_EQ(controlsByID.at(e.id), toControl(h));
    }
  }
  EXPECT_EQ(mainWindow, toControl(window_));
  EXPECT_EQ(accountLabel, toControl(kids[expected::accountIndex]));
  EXPECT_EQ(browserButton, toControl(kids[expected::browserIndex]));
  EXPECT_EQ(statusLabel, toControl(kids[expected::statusIndex]));
  EXPECT_EQ(installButton, toControl(kids[expected::installIndex]));

  std::vector<int> ids;
  for (const auto& [id, handle] : controlsByID) {
    ids.push_back(id);
    EXPECT_NE(handle, nullControl) << id;
  }
  EXPECT_EQ(ids, (std::vector<int>{101, 102, 103, 104, 105, 106, 201, 202, 203}));
  // No control takes the keyboard focus at creation.
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(RealWindow, ViewSetsAndReadsTexts) {
  setText(statusLabel, "a\0b"s);
  EXPECT_EQ(GetWindowTextLengthW(toHwnd(statusLabel)), 0);
  EXPECT_EQ(getText(statusLabel), "");

  const HWND server = toHwnd(controlsByID.at(idServer));
  SetWindowTextW(server, L"\u00E4\u20AC\U0001F600");
  EXPECT_EQ(getText(toControl(server)), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");

  setText(accountLabel, "Verbunden mit: Jürgen – GmbH");
  EXPECT_EQ(getText(accountLabel), "Verbunden mit: Jürgen – GmbH");

  setText(nullControl, "x");
  EXPECT_EQ(getText(nullControl), "");

  setEnabled(installButton, true);
  EXPECT_TRUE(IsWindowEnabled(toHwnd(installButton)));
  setEnabled(installButton, false);
  EXPECT_FALSE(IsWindowEnabled(toHwnd(installButton)));
}

// Windows takes "&" in a button's or a static's text as the mark of a
// shortcut key. Statics have SS_NOPREFIX; a button's window text doubles it.
// getText returns the window text as it is.
TEST_F(RealWindow, AmpersandsShowAsWritten) {
  const auto windowText = [](controlHandle c) {
    wchar_t buffer[256] = {};
    GetWindowTextW(toHwnd(c), buffer, 256);
    return std::wstring(buffer);
  };
  EXPECT_EQ(windowText(installButton), L"Verbindung pr\u00FCfen && installieren");

  struct row {
    controlHandle control;
    std::string text;
    std::wstring shown;  // the raw window text
  };
  const row rows[] = {
      {accountLabel, "Verbunden mit: Müller & Söhne GmbH", L"Verbunden mit: M\u00FCller & S\u00F6hne GmbH"},
      {statusLabel, "Fehler & Co. &&", L"Fehler & Co. &&"},
      {installButton, "Verbindung prüfen & installieren", L"Verbindung pr\u00FCfen && installieren"},
      {browserButton, "&a&&b&", L"&&a&&&&b&&"},
      {controlsByID.at(idSqlHelp), "ohne", L"ohne"},
      {controlsByID.at(idServer), "a&b", L"a&b"},  // an edit shows its text as it is anyway
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    setText(r.control, r.text);
    EXPECT_EQ(windowText(r.control), r.shown);
    EXPECT_EQ(getText(r.control), utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(r.shown.c_str())),
                                              nulRule::windowText));
  }

  // Every static has SS_NOPREFIX; no edit has it taken away (0x80 is its
  // ES_AUTOHSCROLL).
  for (const HWND h : children()) {
    const LONG style = GetWindowLongW(h, GWL_STYLE);
    if (CompareStringOrdinal(classOf(h).c_str(), -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
      EXPECT_EQ(style & SS_NOPREFIX, SS_NOPREFIX);
    }
    if (CompareStringOrdinal(classOf(h).c_str(), -1, L"Edit", -1, TRUE) == CSTR_EQUAL) {
      EXPECT_EQ(style & ES_AUTOHSCROLL, ES_AUTOHSCROLL);
    }
  }

  // A button made by createControl doubles it at creation and is known to
  // setText from then on; a static keeps it.
  const HWND button = createControl("BUTTON", "A & B", 0x50010000, 0, 0, 80, 20, 0, nullptr);
  const HWND label = createControl("STATIC", "A & B", 0x50000080, 0, 30, 80, 20, 0, nullptr);
  EXPECT_EQ(windowText(toControl(button)), L"A && B");
  EXPECT_EQ(windowText(toControl(label)), L"A & B");
  setText(toControl(button), "C & D");
  EXPECT_EQ(windowText(toControl(button)), L"C && D");
}

TEST_F(RealWindow, WorkerTextsArriveThroughTheWindowThread) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    setText(statusLabel, "2/2  Konto verbunden.");
    setText(installButton, "Verbindung prüfen & installieren");
    setEnabled(installButton, true);
    done = true;
  });
  // The worker's calls are carried out while this thread handles messages.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < until) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    else MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  worker.join();
  EXPECT_EQ(getText(statusLabel), "2/2  Konto verbunden.");
  EXPECT_EQ(getText(installButton), "Verbindung prüfen && installieren");
  EXPECT_TRUE(IsWindowEnabled(toHwnd(installButton)));
}

TEST_F(RealWindow, ColoursStaticAndEditControls) {
  const HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  struct row {
    UINT message;
    HWND control;
    HBRUSH brush;
    COLORREF background;
  };
  const row rows[] = {
      {WM_CTLCOLORSTATIC, toHwnd(statusLabel), windowBrush, 0x0014100D},
      {WM_CTLCOLOREDIT, toHwnd(controlsByID.at(idServer)), editBrush, 0x00201A16},
  };
  for (const auto& r : rows) {
    SetBkColor(dc, RGB(1, 2, 3));
    SetTextColor(dc, RGB(4, 5, 6));
    const LRESULT result =
        SendMessageW(window_, r.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(r.control));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(result), r.brush) << r.message;
    EXPECT_EQ(GetBkColor(dc), r.background) << r.message;
    EXPECT_EQ(GetTextColor(dc), 0x00F5F1EEu) << r.message;
    EXPECT_EQ(GetBkMode(dc), OPAQUE) << r.message;
  }
  EXPECT_NE(windowBrush, nullptr);
  EXPECT_NE(editBrush, nullptr);

  // Buttons keep the system's colours: whatever the default handling answers.
  const HWND button = toHwnd(installButton);
  const LRESULT own =
      SendMessageW(window_, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(button));
  const LRESULT def =
      DefWindowProcW(window_, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(button));
  EXPECT_EQ(own, def);
  DeleteDC(dc);
}

TEST_F(RealWindow, RoutesTheThreeCommandsWhateverTheyDo) {
  // Install before pairing: handled, with the message.
  EXPECT_EQ(command(idInstall), 0);
  EXPECT_EQ(getText(statusLabel),
            "Bestätige zuerst diesen Windows-PC im geöffneten Korvanta-Browserfenster.");
  // Browser command without a verification address: handled, nothing opened.
  EXPECT_EQ(command(idOpenBrowser), 0);
  EXPECT_TRUE(view_.opened().empty());
  // The notification code in the high bits does not matter.
  EXPECT_EQ(command(idSqlHelp, 0xFFFF), 0);
  EXPECT_EQ(view_.opened(), (std::vector<std::string>{baseURL + "/sql-hilfe"}));

  pairingState.verificationURL = "https://127.0.0.1:9/verify?d=1";
  EXPECT_EQ(command(idOpenBrowser), 0);
  EXPECT_EQ(view_.opened().back(), "https://127.0.0.1:9/verify?d=1");

  // The edits' notifications are not commands; nothing happens.
  const std::string before = getText(statusLabel);
  const auto opened = view_.opened().size();
  for (int id = idServer; id <= idPort; ++id) {
    const WPARAM wParam = MAKEWPARAM(id, EN_CHANGE);
    const LPARAM sender = static_cast<LPARAM>(controlsByID.at(id));
    EXPECT_EQ(SendMessageW(window_, WM_COMMAND, wParam, sender), DefWindowProcW(window_, WM_COMMAND, wParam, sender));
  }
  EXPECT_EQ(getText(statusLabel), before);
  EXPECT_EQ(view_.opened().size(), opened);
  EXPECT_EQ(starts_, 0);
}

TEST_F(RealWindow, InstallCommandReadsTheRealFormAndStartsOneRun) {
  pairingState.paired = true;
  setText(controlsByID.at(idUser), "  sa  ");
  setText(controlsByID.at(idPassword), " geheim ");
  setText(controlsByID.at(idServer), "");
  EXPECT_EQ(command(idInstall, 0x1234), 0);
  EXPECT_EQ(command(idInstall), 0);  // the run is claimed: ignored
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(lastForm_.Server, "localhost");
  EXPECT_EQ(lastForm_.Instance, "JTLWAWI");
  EXPECT_EQ(lastForm_.Database, "eazybusiness");
  EXPECT_EQ(lastForm_.User, "sa");
  EXPECT_EQ(lastForm_.Password, " geheim ");
  EXPECT_EQ(lastForm_.Port, "");

  installDone = true;
  EXPECT_EQ(command(idInstall), 0);
  EXPECT_EQ(view_.opened().back(), baseURL + "/?setup=complete");
  EXPECT_EQ(starts_, 1);
}

TEST_F(RealWindow, EditsStopTypingAt256Characters) {
  for (int id = idServer; id <= idPort; ++id) {
    const HWND edit = toHwnd(controlsByID.at(id));
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 256) << id;
  }
  const HWND user = toHwnd(controlsByID.at(idUser));
  for (int i = 0; i < 300; ++i) SendMessageW(user, WM_CHAR, L'x', 1);
  EXPECT_EQ(GetWindowTextLengthW(user), 256);

  // Texts placed by the program are not cut.
  const std::string long_(300, 'y');
  setText(toControl(user), long_);
  EXPECT_EQ(getText(toControl(user)), long_);
}

TEST_F(RealWindow, CreateControlRules) {
  const auto before = controlsByID;
  const HWND lower = createControl("edit", "", 0x50810080, 0, 0, 50, 20, 0, nullptr);
  const HWND upper = createControl("EDIT", "", 0x50810080, 0, 30, 50, 20, 0, fontBody);
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(SendMessageW(lower, EM_GETLIMITTEXT, 0, 0), 256);
  EXPECT_EQ(SendMessageW(upper, EM_GETLIMITTEXT, 0, 0), 256);
  EXPECT_EQ(SendMessageW(lower, WM_GETFONT, 0, 0), 0);  // no font: the system font stays
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(upper, WM_GETFONT, 0, 0)), fontBody);
  EXPECT_EQ(GetParent(lower), window_);
  EXPECT_EQ(controlsByID, before);  // id 0 is not recorded

  const HWND first = createControl("BUTTON", "a", 0x50010000, 0, 60, 50, 20, 77, nullptr);
  const HWND second = createControl("BUTTON", "b", 0x50010000, 0, 90, 50, 20, 77, nullptr);
  EXPECT_EQ(controlsByID.at(77), toControl(second));
  EXPECT_NE(first, second);

  // A failed creation records the null handle under its id.
  EXPECT_EQ(createControl("NoSuchClass", "x", 0x50000000, 0, 0, 1, 1, 78, fontBody), nullptr);
  EXPECT_EQ(controlsByID.at(78), nullControl);
}

TEST_F(RealWindow, ClosingPostsTheQuitMessage) {
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window_));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(RealWindow, MainWindowFrame) {
  RECT r;
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.left, 180);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right - r.left, 760);
  EXPECT_EQ(r.bottom - r.top, 930);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)) & 0x00CF0000u, 0x00CA0000u);
  EXPECT_EQ(GetWindowLongW(window_, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"Korvanta \u2013 Windows Connector");
  EXPECT_EQ(classOf(window_), L"KorvantaSetupV90");
}

}  // namespace
}  // namespace korvanta
