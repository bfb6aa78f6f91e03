#include <windows.h>

#include <gtest/gtest.h>

#include "install/setup_config.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// Owned by Administrators, protected, and full access for Administrators and
// SYSTEM alone: not for the user's own SID, so that the user's unelevated
// programs, which hold Administrators only for denying, can neither read nor
// change it. The system reads and writes the descriptor back unchanged.
TEST(SetupConfigAccess, DescriptorGrantsAdministratorsAndSystemOnly) {
  std::string sddl;
  ASSERT_FALSE(ownerOnlySecurityText(sddl));
  EXPECT_EQ(sddl, "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(sddl, ownerOnlyFileDescriptor);
}

TEST(SetupConfigAccess, StoredRulesOfANewFile) {
  testing::runScratch scratch;
  const std::string fresh = scratch.join("fresh.json");
  ASSERT_FALSE(writeOwnerOnlyFile(fresh, "{}"));
  // The elevated setup itself can still read what it wrote.
  EXPECT_EQ(testing::readWholeFile(fresh), "{}");
  std::string stored;
  ASSERT_FALSE(fileAccessRulesText(fresh, stored));
  // Where files keep their lists, the stored one is compared as it is;
  // elsewhere as far as they keep it.
  if (const std::string& limit = testing::accessListLimit(); !limit.empty()) {
    EXPECT_EQ(stored, testing::storedAccessList(ownerOnlyFileDescriptor));
    GTEST_SKIP() << limit;
  }
  EXPECT_EQ(stored, ownerOnlyFileDescriptor);
}

}  // namespace
}  // namespace korvanta
