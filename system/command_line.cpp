/*
 * Quotes each argument so that the usual Windows argument-splitting rules give it back unchanged,
 * then joins the arguments with single spaces.
 */
#include "system/process.h"

namespace korvanta {

std::string quoteWindowsArgument(const std::string& argument) {
  // An empty argument still needs a pair of quotes to survive as an argument.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  // A quote with no blank around it is escaped but not enclosed: a"b becomes a\"b (one backslash
  // before the quote, none carried).
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count literally unless a double quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes would otherwise escape the closing quote.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += quoteWindowsArgument(arguments[i]);
  }
  return line;
}

}  // namespace korvanta
