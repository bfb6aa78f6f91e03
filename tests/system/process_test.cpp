// The child process: PATH rule, the arguments as the program receives them,
// working directory, one buffer for both output streams, exit codes.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "install/install_dir.h"
#include "system/process.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

using testing::runScratch;
using testing::standIn;

#ifdef _WIN32
constexpr char listSeparator = ';';
#else
constexpr char listSeparator = ':';
#endif

std::string pathList(std::initializer_list<std::string> folders) {
  std::string out;
  for (const auto& f : folders) {
    if (!out.empty()) out += listSeparator;
    out += f;
  }
  return out;
}

processRequest requestFor(const standIn& program, std::vector<std::string> arguments, std::string workingDirectory) {
  processRequest r;
  r.program = "powershell.exe";
  r.arguments = std::move(arguments);
  r.workingDirectory = std::move(workingDirectory);
  r.searchPath = program.folder();
  return r;
}

TEST(ProcessSearch, FindsTheFirstFileOnPathAndRefusesAPlantedCopy) {
  runScratch scratch;
  const std::string first = scratch.join("first");
  const std::string second = scratch.join("second");
  const std::string elsewhere = scratch.join("elsewhere");
  for (const auto& dir : {first, second, elsewhere}) testing::makeFolder(dir);
  // A folder of that name is not a program.
  testing::makeFolder(joinCleanPath({first, "powershell.exe"}));
  testing::writeWholeFile(joinCleanPath({second, "powershell.exe"}), "second");
  testing::writeWholeFile(joinCleanPath({elsewhere, "powershell.exe"}), "planted");
#ifndef _WIN32
  for (const auto& dir : {second, elsewhere}) ::chmod(joinCleanPath({dir, "powershell.exe"}).c_str(), 0755);
#endif

  std::string found;
  EXPECT_FALSE(findProgram("powershell.exe", pathList({"", first, second}), scratch.path(), found));
  EXPECT_EQ(found, joinCleanPath({second, "powershell.exe"}));

  // The current folder holds the same file as PATH names: fine.
  found.clear();
  EXPECT_FALSE(findProgram("powershell.exe", pathList({second}), second, found));
  EXPECT_EQ(found, joinCleanPath({second, "powershell.exe"}));

  // A different file of that name in the current folder ends the start.
  error e = findProgram("powershell.exe", pathList({second}), elsewhere, found);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("aktuellen Ordner"), std::string::npos) << *e;

  // Nothing on PATH: the copy in the current folder is never used, neither
  // through an empty nor through a relative PATH entry.
  e = findProgram("powershell.exe", pathList({"", ".", "elsewhere", first}), elsewhere, found);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("PATH"), std::string::npos) << *e;
  e = findProgram("powershell.exe", "", scratch.path(), found);
  ASSERT_TRUE(e);
}

TEST(ProcessRun, ProgramGetsItsArgumentsFolderAndNoInput) {
  runScratch scratch;
  standIn program(scratch);
  const std::string folder = scratch.join("Ordner mit \xC3\x9Cmlaut und Blank");
  testing::makeFolder(folder);
  const std::vector<std::string> arguments = {
      "-File", "", "two words", "quote\"inside", "trailing\\", "blank and trailing\\\\", "back\\\"quote",
      "J\xC3\xBCrgen M\xC3\xBCller", "\t", "\\\\server\\share"};
  program.setOutput("hello\r\nworld\n");
  program.setExitCode(0);
  const processOutcome outcome = runProcess(requestFor(program, arguments, folder));
  ASSERT_FALSE(outcome.startError) << *outcome.startError;
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.output, "hello\r\nworld\n");
  EXPECT_EQ(program.arguments(), arguments);
  EXPECT_EQ(program.workingDirectory(), folder);
  // Started hidden, reading the null device, both streams on one pipe.
  EXPECT_EQ(program.startRecords(), testing::hiddenStartRecords());
}

TEST(ProcessRun, BothStreamsArriveInTheOrderWrittenAndTheExitCodeComesBack) {
  runScratch scratch;
  standIn program(scratch);
  program.set("KORVANTA_STANDIN_INTERLEAVE", "1");
  program.setExitCode(7);
  const processOutcome outcome = runProcess(requestFor(program, {}, scratch.path()));
  ASSERT_FALSE(outcome.startError);
  EXPECT_EQ(outcome.exitCode, 7u);
  EXPECT_EQ(outcome.output, "out1\nerr1\nout2\n");
}

TEST(ProcessRun, OutputIsReadUntilEveryHolderOfThePipeHasClosedIt) {
  runScratch scratch;
  standIn program(scratch);
  program.set("KORVANTA_STANDIN_LATE", "1");
  program.setOutput("early\n");
  program.setExitCode(3);
  const processOutcome outcome = runProcess(requestFor(program, {}, scratch.path()));
  ASSERT_FALSE(outcome.startError);
  EXPECT_EQ(outcome.exitCode, 3u);
  EXPECT_EQ(outcome.output, "early\nlate\n");
}

TEST(ProcessRun, StartFailuresReportTheReason) {
  runScratch scratch;
  standIn program(scratch);

  processRequest missing = requestFor(program, {}, scratch.path());
  missing.searchPath = scratch.join("empty");
  bool started = false;
  missing.onStarted = [&] { started = true; };
  processOutcome outcome = runProcess(missing);
  ASSERT_TRUE(outcome.startError);
  EXPECT_NE(outcome.startError->find("\"powershell.exe\""), std::string::npos) << *outcome.startError;
  EXPECT_TRUE(outcome.output.empty());
  EXPECT_FALSE(started);

  // A working folder that does not exist fails the start, not the program.
  outcome = runProcess(requestFor(program, {}, scratch.join("no such folder")));
  ASSERT_TRUE(outcome.startError);
  EXPECT_FALSE(outcome.startError->empty());
  EXPECT_FALSE(program.ran());
}

TEST(ProcessRun, APlantedCopyInTheCurrentFolderStopsTheStart) {
  runScratch scratch;
  standIn program(scratch);
  const std::string here = scratch.join("here");
  testing::makeFolder(here);
  testing::writeWholeFile(joinCleanPath({here, "powershell.exe"}), "not the one on PATH");
  std::error_code ec;
  const auto before = std::filesystem::current_path(ec);
  std::filesystem::current_path(testing::fsPath(here), ec);
  ASSERT_FALSE(ec);
  const processOutcome outcome = runProcess(requestFor(program, {}, scratch.path()));
  std::filesystem::current_path(before, ec);
  ASSERT_TRUE(outcome.startError);
  EXPECT_FALSE(program.ran());
}

// A program file given by its full path is started as it is: no search, and
// a copy in the current folder does not matter.
TEST(ProcessRun, AGivenProgramFileIsStartedWithoutASearch) {
  runScratch scratch;
  standIn program(scratch);
  const std::string system = scratch.join("System32/WindowsPowerShell/v1.0/powershell.exe");
  ASSERT_TRUE(program.copyTo(system));
  const std::string here = scratch.join("here");
  testing::makeFolder(here);
  testing::writeWholeFile(joinCleanPath({here, "powershell.exe"}), "not the one to start");
  std::error_code ec;
  const auto before = std::filesystem::current_path(ec);
  std::filesystem::current_path(testing::fsPath(here), ec);
  ASSERT_FALSE(ec);
  processRequest request = requestFor(program, {"-File", "x y.ps1"}, scratch.path());
  request.programFile = system;
  request.searchPath.clear();
  const processOutcome outcome = runProcess(request);
  std::filesystem::current_path(before, ec);
  ASSERT_FALSE(outcome.startError) << *outcome.startError;
  EXPECT_EQ(program.self(), system);
  EXPECT_EQ(program.arguments(), (std::vector<std::string>{"-File", "x y.ps1"}));
#ifdef _WIN32
  EXPECT_EQ(program.commandLine(), "powershell.exe -File \"x y.ps1\"");
#endif
}

}  // namespace
}  // namespace korvanta

