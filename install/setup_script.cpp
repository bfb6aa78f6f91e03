/*
 * Builds the status text shown when the setup script fails or never starts, and the powershell.exe
 * arguments that run that script with its configuration path.
 */
#include "install/setup_script.h"

#include "core/text.h"
#include "core/texts.h"

namespace korvanta {

namespace {

// Codes below 65536 read in decimal, larger ones in lowercase hex: 70000 gives "0x11170".
std::string exitStatusText(std::uint32_t code) {
  if (code < 65536) return exitStatusPrefix + std::to_string(code);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t rest = code; rest != 0; rest >>= 4) hex.insert(hex.begin(), digits[rest & 0xF]);
  return exitStatusPrefix + ("0x" + hex);
}

}  // namespace

std::string scriptFailureText(const processOutcome& outcome) {
  std::string text = trimWhiteSpace(outcome.output);
  if (text.empty()) text = outcome.startError ? *outcome.startError : exitStatusText(outcome.exitCode);
  constexpr std::size_t keep = 520;
  // Keeps the tail: of a 600-byte text, the first 80 bytes are dropped.
  if (text.size() > keep) text.erase(0, text.size() - keep);
  std::string joined;
  joined.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only CR followed by LF becomes the joint; a lone CR or LF is copied unchanged.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      joined += outputLineJoint;
      ++i;
    } else {
      joined += text[i];
    }
  }
  return setupFailedPrefix + joined;
}

std::vector<std::string> setupScriptArguments(const std::string& scriptPath, const std::string& configPath) {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
          "-File",      scriptPath,         "-ConfigPath", configPath};
}

}  // namespace korvanta
