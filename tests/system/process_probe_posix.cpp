#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/process.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// A descriptor the program opened without close-on-exec must not reach the
// setup script.
TEST(ProcessRun, NoOtherDescriptorOfTheProgramIsInherited) {
  testing::runScratch scratch;
  testing::standIn program(scratch);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  program.set("KORVANTA_STANDIN_PROBE", std::to_string(leaky));
  processRequest r;
  r.program = "powershell.exe";
  r.workingDirectory = scratch.path();
  r.searchPath = program.folder();
  const processOutcome outcome = runProcess(r);
  ::close(leaky);
  ASSERT_FALSE(outcome.startError);
  EXPECT_EQ(program.record(".probe"), "closed");
}

}  // namespace
}  // namespace korvanta
