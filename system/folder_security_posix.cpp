// Linux stands in for Windows with owners and mode bits: the account that
// runs the program, or root, is trusted; a folder that others may write to
// and that has no sticky bit lets them delete and rename what lies in it.
// Owners become the running account (possible for root only), folders
// 0755, files readable by all and writable by the owner alone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/texts.h"
#include "system/file_ops.h"
#include "system/folder_security.h"
#include "system/system_message.h"
#include "system/win_path.h"

namespace korvanta {

namespace {

std::string systemText(int code) { return systemMessage(static_cast<unsigned long>(code)); }

// Root is the system's own account; other users take the SIDs Samba gives
// Unix accounts and groups.
std::string userSid(uid_t uid) { return uid == 0 ? systemSid : "S-1-22-1-" + std::to_string(uid); }
std::string groupSid(gid_t gid) { return "S-1-22-2-" + std::to_string(gid); }

constexpr std::uint32_t folderWriteRights = 0x2u | 0x4u | 0x40u;  // add file, add folder, delete child

objectKind kindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return objectKind::link;
  if (S_ISDIR(info.st_mode)) return objectKind::folder;
  if (info.st_nlink > 1) return objectKind::link;  // a hard link: its mode is another name's too
  return objectKind::file;
}

class fdOwner {
 public:
  explicit fdOwner(int fd) : fd_(fd) {}
  ~fdOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdOwner(const fdOwner&) = delete;
  fdOwner& operator=(const fdOwner&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class posixFolderSecurity : public folderSecurity {
 public:
  std::string account() override { return userSid(::geteuid()); }

  error read(const std::string& path, objectSecurity& out) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      // Missing, or a file where a folder on the way should be: making the
      // folders then tells which.
      if (errno == ENOENT || errno == ENOTDIR) {
        out.kind = objectKind::missing;
        return std::nullopt;
      }
      return quotedPath(path) + ": " + systemText(errno);
    }
    out.kind = kindOf(info);
    out.owner = userSid(info.st_uid);
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) == 0) {
      if ((info.st_mode & S_IWGRP) != 0) out.allowed.push_back({groupSid(info.st_gid), folderWriteRights});
      if ((info.st_mode & S_IWOTH) != 0) out.allowed.push_back({"S-1-1-0", folderWriteRights});
    }
    return std::nullopt;
  }

  error makeFolders(const std::string& path) override { return createFolders(cleanWindowsPath(path)); }

  error createFolder(const std::string& path, const std::string&, bool& existed) override {
    existed = false;
    // The mode is given in the call: nobody else may write to it at any time.
    if (::mkdir(path.c_str(), 0755) == 0) {
      ::chmod(path.c_str(), 0755);  // the umask may have taken more
      return std::nullopt;
    }
    const int code = errno;
    struct stat info {};
    if (code == EEXIST && ::lstat(path.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))) {
      existed = true;
      return std::nullopt;
    }
    return folderNotCreatedText(path, systemText(code));
  }

  applyResult apply(const std::string& path, const std::string&, std::string& failure) override {
    // O_PATH with O_NOFOLLOW opens a link itself; what it leads to is never touched.
    const fdOwner fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const auto refused = [&](int code) {
      failure = systemText(code);
      return code == EPERM || code == EACCES ? applyResult::denied : applyResult::failed;
    };
    if (fd.get() < 0) return refused(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return refused(errno);
    if (kindOf(info) == objectKind::link) return applyResult::link;
    if (info.st_uid != ::geteuid() && ::fchownat(fd.get(), "", ::geteuid(), static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
      return refused(errno);
    const mode_t mode = S_ISDIR(info.st_mode) ? 0755 : (0644 | (info.st_mode & 0111));
    // An O_PATH descriptor takes no fchmod; its /proc name leads to the same object.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(byDescriptor.c_str(), mode) != 0) return refused(errno);
    return applyResult::applied;
  }

  // Changing owners needs root, which has it already.
  error enableTakeOver() override { return std::nullopt; }

  error list(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return quotedPath(folder) + ": " + systemText(errno);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<folderSecurity> systemFolderSecurity() { return std::make_unique<posixFolderSecurity>(); }

}  // namespace korvanta
