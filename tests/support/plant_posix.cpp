/*
 * Makes each plant with the POSIX call and then reads it back, so true means the link, owner or
 * mode is actually there, not only that the call returned 0.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/plant.h"

namespace korvanta::testing {

plantedLink::plantedLink(const std::string& target, const std::string& link) : link_(link) {
  struct stat info {};
  // lstat checks the link itself, so a link whose target is missing still counts.
  ok_ = ::symlink(target.c_str(), link.c_str()) == 0 && ::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

plantedLink::~plantedLink() {
  struct stat info {};
  // It unlinks only while the path is still a symbolic link, never a file or folder put there in
  // its place.
  if (::lstat(link_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(link_.c_str());
}

bool plantHardLink(const std::string& target, const std::string& link) {
  struct stat info {};
  // st_nlink must be exactly 2, so a target that already had another name makes this false.
  return ::link(target.c_str(), link.c_str()) == 0 && ::stat(link.c_str(), &info) == 0 && info.st_nlink == 2;
}

bool plantForeignOwner(const std::string& path) {
  struct stat info {};
  return ::lchown(path.c_str(), 65534, 65534) == 0 && ::lstat(path.c_str(), &info) == 0 && info.st_uid == 65534;
}

bool plantOpenToAll(const std::string& path) {
  struct stat info {};
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so equality with 0777 also proves
  // the sticky bit is off.
  return ::chmod(path.c_str(), 0777) == 0 && ::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0777;
}

}  // namespace korvanta::testing
