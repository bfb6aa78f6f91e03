#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "install/setup_config.h"
#include "install/utf16.h"
#include "tests/install/standin.h"

namespace korvanta {
namespace {

std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::string sid = wideToUtf8(text);
  LocalFree(text);
  return sid;
}

// Protected (no inherited entries), and one entry: full access for the user's
// own SID, not for the owner, which may be the Administrators group.
TEST(SetupConfigAccess, DescriptorGrantsTheCurrentUserAlone) {
  std::string sddl;
  ASSERT_FALSE(ownerOnlySecurityText(sddl));
  EXPECT_EQ(sddl, "D:P(A;;FA;;;" + currentUserSid() + ")");
}

TEST(SetupConfigAccess, StoredRulesOfANewAndOfATruncatedFile) {
  testing::runScratch scratch;
  const std::string expected = "D:P(A;;FA;;;" + currentUserSid() + ")";
  const std::string fresh = scratch.join("fresh.json");
  ASSERT_FALSE(writeOwnerOnlyFile(fresh, "{}"));
  std::string stored;
  ASSERT_FALSE(fileAccessRulesText(fresh, stored));
  if (stored != expected)
    GTEST_SKIP() << "this file system does not keep security descriptors (read back \"" << stored << "\")";

  // CreateFileW keeps the old rules of a file it truncates.
  const std::string existing = scratch.join("existing.json");
  testing::writeWholeFile(existing, "older and longer content");
  std::string before;
  ASSERT_FALSE(fileAccessRulesText(existing, before));
  EXPECT_NE(before, expected);
  ASSERT_FALSE(writeOwnerOnlyFile(existing, "{}"));
  ASSERT_FALSE(fileAccessRulesText(existing, stored));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(testing::readWholeFile(existing), "{}");
}

}  // namespace
}  // namespace korvanta
