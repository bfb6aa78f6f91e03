#include <windows.h>

#include <gtest/gtest.h>

#include "system/process.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// An inheritable handle of the program must not reach the setup script: only
// the input and the output pipe are on the list of inherited handles.
TEST(ProcessRun, NoOtherHandleOfTheProgramIsInherited) {
  testing::runScratch scratch;
  testing::standIn program(scratch);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE leaky = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(leaky, nullptr);
  program.set("KORVANTA_STANDIN_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(leaky)));
  processRequest r;
  r.program = "powershell.exe";
  r.workingDirectory = scratch.path();
  r.searchPath = program.folder();
  const processOutcome outcome = runProcess(r);
  CloseHandle(leaky);
  ASSERT_FALSE(outcome.startError) << *outcome.startError;
  EXPECT_EQ(program.record(".probe"), "closed");
}

// The command line the program sees is exactly ours, and exit codes beyond
// 16 bits come back whole.
TEST(ProcessRun, CommandLineAndLargeExitCode) {
  testing::runScratch scratch;
  testing::standIn program(scratch);
  program.setExitCode(0xC0000005u);
  processRequest r;
  r.program = "powershell.exe";
  r.arguments = {"-File", "C:\\a b\\setup-gui.ps1", ""};
  r.workingDirectory = scratch.path();
  r.searchPath = program.folder();
  const processOutcome outcome = runProcess(r);
  ASSERT_FALSE(outcome.startError) << *outcome.startError;
  EXPECT_EQ(outcome.exitCode, 0xC0000005u);
  EXPECT_EQ(program.commandLine(), "powershell.exe -File \"C:\\a b\\setup-gui.ps1\" \"\"");
}

}  // namespace
}  // namespace korvanta
