#pragma once
// The installation folder belongs to the administrators before anything is
// written into it. The setup runs elevated, but the folder lies below
// ProgramData, where every standard user may create folders and keeps rights
// on what they create: a folder, link or file planted there beforehand must
// not let them change what an administrator then unpacks and runs.
//
// The decisions are portable and made here; folderSecurity reads and writes
// the security of one object at a time: security descriptors on Windows
// (folder_security_win.cpp), owners and mode bits on Linux
// (folder_security_posix.cpp), a fake in the tests. Descriptors are given in
// SDDL, so that the tests compare exactly what would be set.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvanta {

// The accounts an installation folder may belong to, besides the account the
// setup runs as.
inline constexpr const char* systemSid = "S-1-5-18";
inline constexpr const char* administratorsSid = "S-1-5-32-544";
inline constexpr const char* trustedInstallerSid = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// "Korvanta" and "Connector": owned by Administrators; SYSTEM and
// Administrators have full control, Users read and execute; nothing is
// inherited from above, everything below inherits these entries.
inline constexpr const char* installFolderDescriptor =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// What already lies below them: owned by Administrators, with no entries of
// its own, only those it inherits (written out, so that the result does not
// depend on how the system propagates them).
inline constexpr const char* inheritingFolderDescriptor =
    "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
inline constexpr const char* inheritingFileDescriptor = "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";

// Rights whose holder controls a folder and what lies in it: change its
// access list, take it over, delete or rename it or what lies in it.
inline constexpr std::uint32_t controllingRights = 0x00040000u    // WRITE_DAC
                                                   | 0x00080000u  // WRITE_OWNER
                                                   | 0x00010000u  // DELETE
                                                   | 0x00000040u  // FILE_DELETE_CHILD
                                                   | 0x10000000u;  // GENERIC_ALL

// A link: a symbolic link, a junction or any other reparse point, or a file
// with more than one name (a hard link), whose security is shared with a
// file elsewhere.
enum class objectKind { missing, folder, file, link };

struct accessEntry {
  std::string sid;
  std::uint32_t mask = 0;
};

struct objectSecurity {
  objectKind kind = objectKind::missing;
  std::string owner;                  // SID
  bool unrestricted = false;          // no access list at all: everybody may do everything
  std::vector<accessEntry> allowed;   // the allowing entries that apply to the object itself
};

enum class applyResult {
  applied,
  link,     // the object is (or has become) a link; nothing was set
  denied,   // its access list does not let this process change it
  failed,   // another error; its text comes with it
};

// One object at a time, never through a link at its name. One instance
// serves one folder step on one thread.
class folderSecurity {
 public:
  virtual ~folderSecurity() = default;
  // The SID of the account this process runs as.
  virtual std::string account() = 0;
  // What stands at path; owner and entries only for a folder or a file
  // whose list lets us read them (otherwise the owner stays empty).
  virtual error read(const std::string& path, objectSecurity& out) = 0;
  // Creates path and every missing parent as ordinary folders (the base).
  virtual error makeFolders(const std::string& path) = 0;
  // Creates the folder path, whose parent exists, with descriptor in the
  // create call. existed: a folder or a link stood there already and
  // nothing was changed; anything else in the way is an error.
  virtual error createFolder(const std::string& path, const std::string& descriptor, bool& existed) = 0;
  // Sets owner and access list of the object at path from descriptor.
  virtual applyResult apply(const std::string& path, const std::string& descriptor, std::string& failure) = 0;
  // From now on apply may take over objects whose access list denies it
  // (the privileges to take ownership and to restore, on this thread only).
  virtual error enableTakeOver() = 0;
  // The names in folder, "." and ".." left out.
  virtual error list(const std::string& folder, std::vector<std::string>& names) = 0;
};

// The folder the installation folder is made in, and the two made in it.
struct installFolders {
  std::string base;       // ProgramData's value, or the temporary folder
  std::string company;    // base\Korvanta
  std::string connector;  // base\Korvanta\Connector
};

// The folder step, before anything is written. The base must be a folder
// (made with every missing parent when it is missing) that is no link,
// belongs to a trusted account (SYSTEM, Administrators, TrustedInstaller or
// the account the setup runs as) and grants nobody else controllingRights.
// Then company and connector, parent first: a missing one is created with
// installFolderDescriptor; an existing one must be no link and belong to a
// trusted account, and gets installFolderDescriptor. Then everything below
// them gets an inheriting descriptor, taking over what denies it; a link
// anywhere below ends the step. Errors: the refusals of core/texts.h
// (linkRefusedText and its neighbours, with the full path as the system
// shows it), or the system's.
error secureInstallFolders(const installFolders& folders, folderSecurity& security);

// The real folderSecurity of this platform.
std::unique_ptr<folderSecurity> systemFolderSecurity();

}  // namespace korvanta
