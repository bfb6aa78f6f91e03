#include "tests/support/standin.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "install/install_dir.h"
#include "system/temp_files.h"
#include "tests/support/scoped_env.h"

namespace korvanta::testing {

namespace {
constexpr const char* standInVariables[] = {"KORVANTA_STANDIN_RECORD", "KORVANTA_STANDIN_OUTPUT",
                                            "KORVANTA_STANDIN_EXIT",   "KORVANTA_STANDIN_INTERLEAVE",
                                            "KORVANTA_STANDIN_LATE",   "KORVANTA_STANDIN_PROBE"};
}  // namespace

std::filesystem::path fsPath(const std::string& utf8) {
  // Building from u8string makes the bytes count as UTF-8 on Windows too, where a plain
  // std::string path would be read in the active code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool fileExists(const std::string& utf8Path) {
  std::error_code ec;
  return std::filesystem::exists(fsPath(utf8Path), ec);
}

std::string readWholeFile(const std::string& utf8Path) {
  std::ifstream in(fsPath(utf8Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWholeFile(const std::string& utf8Path, const std::string& bytes) {
  std::ofstream out(fsPath(utf8Path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeFolder(const std::string& utf8Path) {
  std::error_code ec;
  std::filesystem::create_directories(fsPath(utf8Path), ec);
}

std::vector<std::string> folderEntries(const std::string& utf8Path) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration stops at the first error, so a missing folder gives an empty list rather than an
  // exception.
  for (std::filesystem::directory_iterator it(fsPath(utf8Path), ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Sorting makes comparisons independent of the order the file system lists entries in.
  std::sort(names.begin(), names.end());
  return names;
}

runScratch::runScratch() {
  // The counter is shared by all instances, so two folders made in the same clock tick still
  // differ in their last part: korvanta-test-<nanos>-5 and then -6.
  static std::atomic<int> counter{0};
  std::string temp;
  systemTempDirectory(temp);
  path_ = joinCleanPath({temp, "korvanta-test-" + std::to_string(systemWallClockNanos()) + "-" +
                                   std::to_string(counter.fetch_add(1))});
  makeFolder(path_);
}

runScratch::~runScratch() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(fsPath(path_), ec);
}

std::string runScratch::join(const std::string& name) const { return joinCleanPath({path_, name}); }

void standIn::setOutput(const std::string& bytes) {
  writeWholeFile(outputFile_, bytes);
  set("KORVANTA_STANDIN_OUTPUT", outputFile_);
}

void standIn::setExitCode(std::uint32_t code) { set("KORVANTA_STANDIN_EXIT", std::to_string(code)); }

void standIn::set(const std::string& variable, const std::string& value) { setEnv(variable, value); }

standIn::~standIn() {
  for (const char* name : standInVariables) setEnv(name, std::nullopt);
}

bool standIn::ran() const { return fileExists(record_ + ".args"); }

std::vector<std::string> standIn::arguments() const {
  std::vector<std::string> out;
  const std::string all = record(".args");
  std::size_t start = 0;
  // Entries end in NUL, so "a\0b\0" gives {"a", "b"}, a missing or empty record gives none, and
  // bytes after the last NUL are dropped.
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(all.substr(start, end - start));
  return out;
}

std::string standIn::workingDirectory() const {
  std::string cwd = record(".cwd");
  while (!cwd.empty() && (cwd.back() == '\n' || cwd.back() == '\r')) cwd.pop_back();
  return cwd;
}

std::string standIn::commandLine() const { return record(".cmdline"); }
std::string standIn::self() const { return record(".self"); }

bool standIn::copyTo(const std::string& path) const {
  std::error_code ec;
  std::filesystem::create_directories(fsPath(path).parent_path(), ec);
  std::filesystem::copy_file(fsPath(program_), fsPath(path), std::filesystem::copy_options::overwrite_existing, ec);
  return !ec && fileExists(path);
}
std::string standIn::startRecords() const {
#ifdef _WIN32
  const char* names[] = {"startup", "stdin", "stdout", "console"};
#else
  const char* names[] = {"stdin"};
#endif
  std::string out;
  // A missing record reads as empty after its colon.
  for (const char* name : names) out += std::string(name) + ": " + record(std::string(".") + name) + "\n";
  return out;
}

std::string standIn::record(const std::string& suffix) const { return readWholeFile(record_ + suffix); }
bool standIn::hasRecord(const std::string& suffix) const { return fileExists(record_ + suffix); }

}  // namespace korvanta::testing
