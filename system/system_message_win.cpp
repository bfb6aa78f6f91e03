/*
 * Turns a Windows error code into the system's message text in UTF-8, falling back to
 * windowsErrorText when the system gives none.
 */
#include <windows.h>

#include "core/texts.h"
#include "core/utf16.h"
#include "system/system_message.h"

namespace korvanta {

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // Trailing CR, LF and blanks are stripped, so a message made only of them also takes the
  // fallback.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return windowsErrorText(code);
  return wideToUtf8(message);
}

}  // namespace korvanta
