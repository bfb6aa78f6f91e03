/*
 * POSIX side of the file operations: each cleaned Windows path becomes a slash path, and each
 * operation calls the system directly, turning errno into the shared texts. readOnlyFile and
 * outputFile keep a descriptor in handle_, with -1 meaning none. Both open and create close any
 * earlier descriptor first. readArchiveAt and writeAll loop until every byte has moved, retrying
 * after EINTR.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/texts.h"
#include "system/file_ops.h"
#include "system/system_message.h"

namespace korvanta {
namespace {

// The cleaned Windows form back in native form: every backslash is a slash.
std::string nativePath(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

std::string systemText(int err) { return systemMessage(static_cast<unsigned long>(err)); }

}  // namespace

folderResult makeOneFolder(const std::string& windowsPath, std::string& failure) {
  const std::string path = nativePath(windowsPath);
  // The mode 0755 is reduced by the process umask.
  if (::mkdir(path.c_str(), 0755) == 0) return folderResult::made;
  const int err = errno;
  // ENOENT means a parent is missing, which tells createFolders to step up one level.
  if (err == ENOENT) {
    failure = folderNotCreatedText(path, systemText(err));
    return folderResult::parentMissing;
  }
  struct stat st {};
  // EEXIST alone does not say what stands there; lstat looks at the name without following a link,
  // so a file there, or a failed lstat, falls through to failed.
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return folderResult::exists;
    if (S_ISLNK(st.st_mode)) return folderResult::link;
  }
  failure = folderNotCreatedText(path, systemText(err));
  return folderResult::failed;
}

error inspectNode(const std::string& windowsPath, nodeKind& kind) {
  const std::string path = nativePath(windowsPath);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      kind = nodeKind::missing;
      return {};
    }
    return quotedPath(path) + ": " + systemText(err);
  }
  // Because lstat does not follow the final link, a link to a folder is reported as link, never as
  // folder.
  kind = S_ISLNK(st.st_mode) ? nodeKind::link : S_ISDIR(st.st_mode) ? nodeKind::folder : nodeKind::file;
  return {};
}

error removeFile(const std::string& windowsPath) {
  const std::string path = nativePath(windowsPath);
  if (::unlink(path.c_str()) == 0) return {};
  const int err = errno;
  // A missing file counts as removed.
  if (err == ENOENT) return {};
  return fileNotReplacedText(path, systemText(err));
}

std::string displayPath(const std::string& windowsPath) { return nativePath(windowsPath); }

error readOnlyFile::open(const std::string& path) {
  close();
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return archiveNotOpenedText(path, systemText(errno));
  handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    close();
    return archiveNotReadText(systemText(err));
  }
  // Only a regular file is accepted; a folder or device at the path is closed and refused.
  if (!S_ISREG(st.st_mode)) {
    close();
    return archiveNoFileText(path);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return {};
}

error readArchiveAt(std::intptr_t handle, std::uint64_t offset, void* buf, std::size_t len) {
  auto* out = static_cast<char*>(buf);
  while (len > 0) {
    // pread reads at the given offset without moving the descriptor's position.
    const ssize_t n = ::pread(static_cast<int>(handle), out, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return archiveNotReadText(systemText(errno));
    }
    // A return of 0 means the file ended before len bytes arrived.
    if (n == 0) return std::string(archiveEndsEarlyText);
    out += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

error readOnlyFile::readAt(std::uint64_t offset, void* buf, std::size_t len) {
  return readArchiveAt(handle_, offset, buf, len);
}

void readOnlyFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  size_ = 0;
}

error outputFile::create(const std::string& windowsPath) {
  close();
  shownPath_ = nativePath(windowsPath);
  // O_CREAT with O_EXCL fails when anything exists at the name, a dangling link included, and
  // O_NOFOLLOW refuses a link there; 0666 is reduced by the umask.
  const int fd = ::open(shownPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fileNotCreatedText(shownPath_, systemText(errno));
  }
  handle_ = fd;
  return {};
}

error writeAll(std::intptr_t handle, const std::string& shownPath, const char* data, std::size_t len) {
  while (len > 0) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t n = ::write(static_cast<int>(handle), data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileNotWrittenText(shownPath, systemText(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

error outputFile::write(const char* data, std::size_t len) { return writeAll(handle_, shownPath_, data, len); }

void outputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace korvanta
