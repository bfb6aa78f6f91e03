// The setup configuration file: its exact bytes, its name, and that a failed
// write leaves nothing behind.
#include <gtest/gtest.h>

#include "install/install_dir.h"
#include "install/setup_config.h"
#include "tests/support/standin.h"

namespace korvanta {
namespace {

// The password holds a quote, a backslash, <, >, & and a UTF-8 umlaut between a leading and a
// trailing space. This exercises every escape rule and shows that the spaces are kept.
setupForm sampleForm() {
  setupForm f;
  f.Server = "sql.local";
  f.Instance = "JTLWAWI";
  f.Database = "eazybusiness";
  f.User = "sa";
  f.Password = " p\"w\\<x>&\xC3\xA4 ";
  f.Port = "1433";
  return f;
}

// The counter sits in a shared_ptr, so every copy of the returned tempPlace draws from one
// sequence: start, then start+1, and so on. The directory callback always succeeds.
tempPlace placeIn(const std::string& dir, std::int64_t start) {
  auto next = std::make_shared<std::int64_t>(start);
  return tempPlace{[dir](std::string& out) -> error {
                     out = dir;
                     return std::nullopt;
                   },
                   [next] { return (*next)++; }};
}

TEST(SetupConfig, ExactBytes) {
  struct row {
    const char* name;
    setupForm form;
    std::string key, sync, org;
    std::string expected;
  };
  setupForm empties = sampleForm();
  empties.Instance.clear();
  empties.Port.clear();
  setupForm controls = sampleForm();
  controls.Password = std::string("\x01\b\t\n\f\r\x1f\x7f", 8) + "\xE2\x80\xA8\xE2\x80\xA9" + "\xFF/";
  const row rows[] = {
      {"all members in key order, escapes, umlauts and slashes plain", sampleForm(), "ck_live_1",
       "https://sync.korvanta.de/s?a=1&b=2", "42",
       "{\"connectorKey\":\"ck_live_1\",\"database\":\"eazybusiness\",\"instance\":\"JTLWAWI\",\"orgId\":\"42\","
       "\"password\":\" p\\\"w\\\\\\u003cx\\u003e\\u0026\xC3\xA4 \",\"port\":\"1433\","
       "\"profitBase\":\"https://app.korvanta.de\",\"server\":\"sql.local\","
       "\"syncUrl\":\"https://sync.korvanta.de/s?a=1\\u0026b=2\",\"user\":\"sa\"}"},
      {"empty values are written too; orgId stays a string", empties, "k", "s", "0",
       "{\"connectorKey\":\"k\",\"database\":\"eazybusiness\",\"instance\":\"\",\"orgId\":\"0\","
       "\"password\":\" p\\\"w\\\\\\u003cx\\u003e\\u0026\xC3\xA4 \",\"port\":\"\","
       "\"profitBase\":\"https://app.korvanta.de\",\"server\":\"sql.local\",\"syncUrl\":\"s\",\"user\":\"sa\"}"},
      {"control characters, line separators, an invalid byte", controls, "k", "s", "1",
       "{\"connectorKey\":\"k\",\"database\":\"eazybusiness\",\"instance\":\"JTLWAWI\",\"orgId\":\"1\","
       "\"password\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7f\\u2028\\u2029\\ufffd/\",\"port\":\"1433\","
       "\"profitBase\":\"https://app.korvanta.de\",\"server\":\"sql.local\",\"syncUrl\":\"s\",\"user\":\"sa\"}"},
  };
  // Each row's name is printed when its comparison fails.
  for (const auto& r : rows)
    EXPECT_EQ(encodeSetupConfig(r.form, r.key, r.sync, r.org, "https://app.korvanta.de"), r.expected) << r.name;
}

TEST(SetupConfig, WritesTheBytesUnderAClockName) {
  testing::runScratch scratch;
  // The folder is given with a trailing slash. The expected path is built by joinCleanPath from
  // the bare folder, so both spellings must produce the same file name.
  const tempPlace place = placeIn(scratch.path() + "/", 1700000000123456789);
  const setupForm form = sampleForm();
  const setupConfigResult first = writeSetupConfig(form, "k", "s", "7", "https://x.test", place);
  ASSERT_FALSE(first.failure) << *first.failure;
  EXPECT_EQ(first.configPath, joinCleanPath({scratch.path(), "Korvanta-Setup-1700000000123456789.json"}));
  const std::string bytes = testing::readWholeFile(first.configPath);
  EXPECT_EQ(bytes, encodeSetupConfig(form, "k", "s", "7", "https://x.test"));
  // The file ends right after the closing brace, with no trailing newline.
  EXPECT_EQ(bytes.back(), '}');

  // A second file of the same program life gets a new name.
  const setupConfigResult second = writeSetupConfig(form, "k", "s", "7", "https://x.test", place);
  ASSERT_FALSE(second.failure);
  // The second call draws the next counter value, so it writes
  // Korvanta-Setup-1700000000123456790.json.
  EXPECT_NE(second.configPath, first.configPath);
}

// The name is new in every run: whatever stands there was put there by
// someone else, and is neither used nor removed.
TEST(SetupConfig, AnythingAtTheNameEndsTheStep) {
  // Counter 5 yields Korvanta-Setup-5.json, which already exists. The write must fail, name the
  // path in its message, and leave the 5000 bytes untouched.
  testing::runScratch scratch;
  const tempPlace place = placeIn(scratch.path(), 5);
  const std::string path = scratch.join("Korvanta-Setup-5.json");
  testing::writeWholeFile(path, std::string(5000, 'x'));
  const setupConfigResult r = writeSetupConfig(sampleForm(), "k", "s", "7", "https://x.test", place);
  ASSERT_TRUE(r.failure);
  EXPECT_NE(r.failure->find(path), std::string::npos) << *r.failure;
  EXPECT_EQ(testing::readWholeFile(path), std::string(5000, 'x'));
}

// On failure configPath stays empty. The message carries the target file name but no part of the
// password.
TEST(SetupConfig, FailuresReportTheSystemsTextAndLeaveNoFile) {
  testing::runScratch scratch;
  // A folder where the file must go.
  testing::makeFolder(scratch.join("Korvanta-Setup-9.json"));
  setupConfigResult r = writeSetupConfig(sampleForm(), "k", "s", "7", "https://x.test", placeIn(scratch.path(), 9));
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(r.configPath.empty());
  EXPECT_NE(r.failure->find("Korvanta-Setup-9.json"), std::string::npos) << *r.failure;
  // Secrets never end up in an error text.
  EXPECT_EQ(r.failure->find("p\"w"), std::string::npos);

  // A regular file where the temporary folder must be.
  testing::writeWholeFile(scratch.join("not-a-folder"), "x");
  // A regular file is used as the temporary folder here. Afterwards the scratch folder lists only
  // the two entries made by the test, so neither failure left a partial file behind.
  r = writeSetupConfig(sampleForm(), "k", "s", "7", "https://x.test", placeIn(scratch.join("not-a-folder"), 10));
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(testing::folderEntries(scratch.path()), (std::vector<std::string>{"Korvanta-Setup-9.json", "not-a-folder"}));
}

}  // namespace
}  // namespace korvanta
