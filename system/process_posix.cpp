/*
 * Runs a program with posix_spawn, gathers its standard output and standard error into one string
 * and reports its exit code. runProcess resolves a bare name through findProgram only when no
 * program file is given. findProgram accepts only absolute search-path entries, and refuses the
 * name when another file of that name lies in the current folder. fileDescriptor and spawnActions
 * release the pipe ends and the spawn actions on every return path.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include "core/texts.h"
#include "system/process.h"
#include "system/system_message.h"

extern char** environ;

namespace korvanta {

namespace {

// Owns one descriptor and closes it on destruction or reset; -1 marks empty, so a second reset
// closes nothing.
class fileDescriptor {
 public:
  explicit fileDescriptor(int fd = -1) : fd_(fd) {}
  ~fileDescriptor() { reset(); }
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class spawnActions {
 public:
  spawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~spawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  spawnActions(const spawnActions&) = delete;
  spawnActions& operator=(const spawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

std::string notFound(const std::string& program) {
  return notOnSearchPathText(program);
}

}  // namespace

error findProgram(const std::string& program, const std::string& searchPath, const std::string& currentDirectory,
                  std::string& found) {
  std::string_view rest = searchPath;
  bool any = false;
  struct stat foundInfo {};
  // The first absolute entry holding a regular, executable file wins; for example
  // "/usr/bin::bin:/opt/x" tries /usr/bin, skips the empty and the relative entry, then tries
  // /opt/x.
  while (!any) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries would name the current folder or one below
    // it; those are never searched.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        foundInfo = info;
        any = true;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!any) return notFound(program);
  struct stat local {};
  const std::string here = currentDirectory + "/" + program;
  // A file of that name in the current folder passes only when its device and inode equal those of
  // the found file, so a link to it passes and any other file is refused; no such file passes too.
  if (::stat(here.c_str(), &local) == 0 && (local.st_dev != foundInfo.st_dev || local.st_ino != foundInfo.st_ino))
    return notFromSearchPathText(program);
  return std::nullopt;
}

bool programFileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

processOutcome runProcess(const processRequest& request) {
  processOutcome outcome;
  std::string program = request.programFile;
  if (program.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      outcome.startError = systemMessage(static_cast<unsigned long>(errno));
      return outcome;
    }
    if (error e = findProgram(request.program, request.searchPath, cwd, program)) {
      outcome.startError = std::move(e);
      return outcome;
    }
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    outcome.startError = systemMessage(static_cast<unsigned long>(errno));
    return outcome;
  }
  fileDescriptor readEnd(ends[0]);
  fileDescriptor writeEnd(ends[1]);

  spawnActions actions;
  // Each step runs only while the earlier ones returned 0, so rc keeps the first failure's error
  // number; these calls return it rather than setting errno.
  int rc = actions.ok() ? 0 : ENOMEM;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
  // Nothing else of this process reaches the script.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory.c_str());
  if (rc != 0) {
    outcome.startError = systemMessage(static_cast<unsigned long>(rc));
    return outcome;
  }

  // argv[0] is the name as requested, not the resolved path; argv points into arguments, which
  // must not change until posix_spawn returns.
  std::vector<std::string> arguments;
  arguments.reserve(request.arguments.size() + 1);
  arguments.push_back(request.program);
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // The parent's write end must close right after spawning, or read never sees end of file while
  // this process still holds it.
  writeEnd.reset();
  if (rc != 0) {
    outcome.startError = program + ": " + systemMessage(static_cast<unsigned long>(rc));
    return outcome;
  }
  if (request.onStarted) request.onStarted();

  // All output is read before waiting, so a child that fills the pipe is never left blocked while
  // the parent waits; read returning 0 or a non-EINTR error ends the loop.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  readEnd.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // For example a child killed by signal 9 reports 137; a status that is neither leaves exitCode
  // as processOutcome sets it.
  if (WIFEXITED(status)) {
    outcome.exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // The shells' convention for a program ended by a signal.
    outcome.exitCode = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return outcome;
}

}  // namespace korvanta
