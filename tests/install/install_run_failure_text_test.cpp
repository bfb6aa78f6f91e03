// What the status line says after a setup script that failed.
#include <gtest/gtest.h>

#include "install/setup_script.h"

namespace korvanta {
namespace {

// Builds an outcome with the given output and exit code and no start error.
processOutcome ran(std::string output, std::uint32_t code) {
  processOutcome o;
  o.output = std::move(output);
  o.exitCode = code;
  return o;
}

// scriptFailureText adds the prefix to one of three things. A start error is shown untrimmed.
// Otherwise the output is trimmed, and when it is blank the exit status is shown instead, in
// decimal up to 65535 and in lower-case hex from 65536. Otherwise the last 520 bytes of the output
// are shown, with each CR LF pair replaced by dot.
TEST(InstallRunFailureText, Table) {
  const std::string prefix = "Einrichtung nicht abgeschlossen. ";
  const std::string dot = " \xC2\xB7 ";
  processOutcome notStarted;
  notStarted.startError = "\"powershell.exe\" wurde nicht gefunden ";
  // Worked size: 80 plus 26 times (6 + 14) gives 600 bytes, so the last 520 are exactly the 26
  // segments, each starting at "line".
  std::string tail600(80, 'a');
  for (int i = 0; i < 26; ++i) tail600 += "line\r\n" + std::string(14, static_cast<char>('A' + i));
  const std::string last520 = tail600.substr(tail600.size() - 520);
  std::string last520Joined;
  // The expected text is built independently: each CR LF pair in the kept tail becomes dot, and
  // the index skips the LF.
  for (std::size_t i = 0; i < last520.size(); ++i) {
    if (last520.compare(i, 2, "\r\n") == 0) {
      last520Joined += dot;
      ++i;
    } else {
      last520Joined += last520[i];
    }
  }
  struct row {
    const char* name;
    processOutcome outcome;
    std::string expected;
  };
  // Cut rows: 600 + 2 + 519 = 1121 bytes, so the kept 520 begin at the LF, which stays lone and
  // unjoined. 10 + 2 + 519 = 531 bytes, so the cut falls inside the two-byte character and keeps
  // only its second byte.
  const row rows[] = {
      {"no output", ran("", 1), prefix + "exit status 1"},
      {"only white space", ran(" \r\n\t\xC2\xA0", 2), prefix + "exit status 2"},
      {"largest decimal", ran("", 65535), prefix + "exit status 65535"},
      {"hex from 65536", ran("", 65536), prefix + "exit status 0x10000"},
      {"NTSTATUS", ran("", 0xC0000005u), prefix + "exit status 0xc0000005"},
      {"two lines", ran("Login failed.\r\nfor user 'sa'\r\n", 2), prefix + "Login failed." + dot + "for user 'sa'"},
      {"lone breaks stay", ran("a\nb\rc", 1), prefix + "a\nb\rc"},
      {"start error untrimmed", notStarted, prefix + "\"powershell.exe\" wurde nicht gefunden "},
      {"600 bytes keep the last 520", ran(tail600, 1), prefix + last520Joined},
      {"cut between CR and LF", ran(std::string(600, 'x') + "\r\n" + std::string(519, 'y'), 1),
       prefix + "\n" + std::string(519, 'y')},
      {"cut inside a character", ran(std::string(10, 'x') + "\xC3\xA4" + std::string(519, 'z'), 1),
       prefix + "\xA4" + std::string(519, 'z')},
  };
  // Each row's name labels its failure.
  for (const auto& r : rows) EXPECT_EQ(scriptFailureText(r.outcome), r.expected) << r.name;
}

}  // namespace
}  // namespace korvanta
