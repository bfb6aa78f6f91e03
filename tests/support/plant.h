#pragma once
// What another account plants before a run, made the way it can be made on
// this system: on Linux with the system calls; under Wine from the host
// (Wine's CreateSymbolicLinkW reports success and makes nothing, and it
// keeps no owners), by starting /bin/ln and /bin/chown, which Wine runs as
// host programs. Each returns false when the plant does not exist afterwards.
#include <string>

namespace korvanta::testing {

// A symbolic link at link that leads to target (a folder or a file), removed
// again (the link, not what it leads to) when this goes: under Wine a link to
// a folder can be removed from the host only, and std::filesystem::remove_all
// would take it for the folder it leads to.
class plantedLink {
 public:
  plantedLink(const std::string& target, const std::string& link);
  ~plantedLink();
  plantedLink(const plantedLink&) = delete;
  plantedLink& operator=(const plantedLink&) = delete;
  // Whether the link is there.
  bool ok() const { return ok_; }

 private:
  std::string link_;
  bool ok_ = false;
};
// A second name for the file target.
bool plantHardLink(const std::string& target, const std::string& link);
// Hands path to another account (uid 65534); needs root on the host. Under
// Wine the owner then reads as the anonymous logon (S-1-5-7).
bool plantForeignOwner(const std::string& path);
// Lets everybody write to the folder path, with no sticky bit.
bool plantOpenToAll(const std::string& path);

}  // namespace korvanta::testing
