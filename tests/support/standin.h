#pragma once
// Test fixtures of the installation tests: a scratch folder in the user's
// temporary directory (under Wine one whose path holds an umlaut and a blank)
// and the powershell.exe stand-in that records what it was given.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanta::testing {

std::filesystem::path fsPath(const std::string& utf8);
bool fileExists(const std::string& utf8Path);
std::string readWholeFile(const std::string& utf8Path);
void writeWholeFile(const std::string& utf8Path, const std::string& bytes);
void makeFolder(const std::string& utf8Path);
// Names in a folder, sorted; empty when it does not exist.
std::vector<std::string> folderEntries(const std::string& utf8Path);

// A fresh folder below the system's temporary directory, removed with all it
// holds when destroyed.
class runScratch {
 public:
  runScratch();
  ~runScratch();
  runScratch(const runScratch&) = delete;
  runScratch& operator=(const runScratch&) = delete;
  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const;

 private:
  std::string path_;
};

// The stand-in as "powershell.exe" in <scratch>/bin, recording into
// <scratch>/record.*; its scripted behaviour is set through the environment
// and undone when it is destroyed.
class standIn {
 public:
  explicit standIn(const runScratch& scratch);
  ~standIn();
  standIn(const standIn&) = delete;
  standIn& operator=(const standIn&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& program() const { return program_; }
  // Puts another copy of the stand-in at path (its folders made), recording
  // into the same place; returns whether it is there.
  bool copyTo(const std::string& path) const;
  void setOutput(const std::string& bytes);
  void setExitCode(std::uint32_t code);
  void set(const std::string& variable, const std::string& value);

  bool ran() const;
  std::vector<std::string> arguments() const;
  std::string workingDirectory() const;
  std::string commandLine() const;  // Windows only
  std::string self() const;         // the program file that ran
  // How it was started, one "name: record" line each: on Windows its
  // start-up record, standard input, standard output and console window, on
  // Linux its standard input.
  std::string startRecords() const;
  std::string record(const std::string& suffix) const;
  bool hasRecord(const std::string& suffix) const;

 private:
  std::string folder_;
  std::string program_;
  std::string record_;
  std::string outputFile_;
  std::vector<std::string> variables_;
};

// startRecords() of a stand-in started hidden, with the null device as its
// input (a read gives nothing at once), both output streams on one pipe and
// no console window.
std::string hiddenStartRecords();

#ifdef _WIN32
// Whether files here keep the owner and access list they are created with.
// Probed once, on a scratch file, with a list that Unix mode bits cannot
// express (an extra entry granting BUILTIN\Guests read); empty when it reads
// back exactly, otherwise the limit found, as the reason for a skip.
const std::string& accessListLimit();
// The owner and access list (SDDL) that a new file created here with
// descriptor reads back with: where the list is not kept, as much of it as
// the file system keeps.
std::string storedAccessList(const std::string& descriptor);
#endif

}  // namespace korvanta::testing
