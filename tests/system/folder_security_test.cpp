// The folder step's decisions, through a fake that holds the objects' owners
// and entries in memory and records every descriptor that would be set.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "system/folder_security.h"
#include "install/install_dir.h"

namespace korvanta {
namespace {

// ownAccount is whom the code under test runs as, since account() returns it; otherUser owns what
// someone else planted.
const std::string ownAccount = "S-1-5-21-1-2-3-1001";
const std::string otherUser = "S-1-5-21-1-2-3-1002";
const std::string users = "S-1-5-32-545";
const std::string everyone = "S-1-1-0";
constexpr std::uint32_t fullControl = 0x1f01ff;
constexpr std::uint32_t createInside = 0x6;  // add file, add folder

// One file system object as the fake holds it; a default one is a folder owned by
// administratorsSid with an empty list, which the rows write as {} for folders that already exist.
struct fakeObject {
  objectKind kind = objectKind::folder;
  std::string owner = administratorsSid;
  std::vector<accessEntry> allowed;
  // Passed on as objectSecurity::unrestricted; the rows use it for a base with no access list.
  bool unrestricted = false;
  bool deniesUntilTakeOver = false;  // its list does not let us change it
  // Makes apply deny even after enableTakeOver, so the step has to give up on the object.
  bool neverTakenOver = false;
};

// Shorthand for the three fields the tests vary; the flags stay false.
fakeObject object(objectKind kind, std::string owner, std::vector<accessEntry> allowed = {}) {
  fakeObject o;
  o.kind = kind;
  o.owner = std::move(owner);
  o.allowed = std::move(allowed);
  return o;
}

// One recorded call; the tests compare whole lists of these, so order and count both matter, and
// makeFolders records "make" too.
struct step {
  std::string what;  // "create", "apply", "take over"
  std::string path;
  std::string descriptor;
  bool operator==(const step&) const = default;
};

// Lets gtest print a step when two lists differ.
std::ostream& operator<<(std::ostream& out, const step& s) {
  return out << s.what << " " << s.path << " " << s.descriptor;
}

// Answers every call from the objects map, keyed by full path, and records each change into steps.
class fakeFolderSecurity : public folderSecurity {
 public:
  std::map<std::string, fakeObject> objects;
  std::vector<step> steps;
  bool takingOver = false;

  std::string account() override { return ownAccount; }

  error read(const std::string& path, objectSecurity& out) override {
    const auto it = objects.find(path);
    // A path not in the map is reported as objectKind::missing, with no error.
    if (it == objects.end()) {
      out.kind = objectKind::missing;
      return std::nullopt;
    }
    out.kind = it->second.kind;
    out.owner = it->second.owner;
    out.allowed = it->second.allowed;
    out.unrestricted = it->second.unrestricted;
    return std::nullopt;
  }

  // Fails if anything holds the path already; otherwise the new folder belongs to ownAccount with
  // an empty list, which the missing-base case below shows is accepted.
  error makeFolders(const std::string& path) override {
    if (objects.count(path) != 0) return "in the way: " + path;
    steps.push_back({"make", path, ""});
    objects[path] = object(objectKind::folder, ownAccount);
    return std::nullopt;
  }

  // An existing folder only sets existed and records nothing; a new one is recorded with its
  // descriptor and then reads as a default fakeObject owned by administrators.
  error createFolder(const std::string& path, const std::string& descriptor, bool& existed) override {
    const auto it = objects.find(path);
    existed = it != objects.end();
    if (existed && it->second.kind == objectKind::file) return "a file: " + path;
    if (!existed) {
      steps.push_back({"create", path, descriptor});
      objects[path] = fakeObject{};
    }
    return std::nullopt;
  }

  applyResult apply(const std::string& path, const std::string& descriptor, std::string& failure) override {
    // objects.at throws for an unknown path, so the step may only apply to paths the fake knows.
    fakeObject& object = objects.at(path);
    if (object.kind == objectKind::link) return applyResult::link;
    // neverTakenOver holds even after take-over; deniesUntilTakeOver denies only while takingOver
    // is false.
    if (object.neverTakenOver || (object.deniesUntilTakeOver && !takingOver)) {
      failure = "Zugriff verweigert";
      return applyResult::denied;
    }
    // A success resets owner and list, so a later read sees the object as the descriptor left it.
    steps.push_back({"apply", path, descriptor});
    object.owner = administratorsSid;
    object.allowed.clear();
    return applyResult::applied;
  }

  error enableTakeOver() override {
    steps.push_back({"take over", "", ""});
    // takingOver stays set for the rest of the fake's life, so one take over serves every later
    // denial.
    takingOver = true;
    return std::nullopt;
  }

  error list(const std::string& folder, std::vector<std::string>& names) override {
    const std::string prefix = folder + pathSeparator();
    for (const auto& [path, object] : objects) {
      // Only direct children: for connector, "lib" is listed but the file inside lib is not,
      // because another separator follows the prefix. The map's order hands the names back sorted.
      if (path.rfind(prefix, 0) == 0 && path.find(pathSeparator(), prefix.size()) == std::string::npos)
        names.push_back(path.substr(prefix.size()));
    }
    return std::nullopt;
  }
};

#ifdef _WIN32
const std::string base = "C:\\ProgramData";
#else
const std::string base = "/srv/ProgramData";
#endif
const std::string company = joinCleanPath({base, "Korvanta"});
const std::string connector = joinCleanPath({company, "Connector"});
std::string in(const std::string& folder, const std::string& name) { return joinCleanPath({folder, name}); }

const installFolders folders{base, company, connector};

// The base as a default Windows has it: SYSTEM and Administrators in full
// control, Users may read and create folders and files.
fakeObject programData() {
  // createInside is added to the Users entry, so ordinary users may create in the base and it must
  // still pass.
  return object(objectKind::folder, systemSid,
                {{systemSid, fullControl}, {administratorsSid, fullControl}, {users, 0x1200a9 | createInside}});
}

// With company and connector missing, both come from createFolder with the install descriptor and
// no apply follows.
TEST(FolderSecurity, NewFoldersGetTheirDescriptorInTheCreateCall) {
  fakeFolderSecurity fake;
  fake.objects[base] = programData();
  ASSERT_FALSE(secureInstallFolders(folders, fake));
  EXPECT_EQ(fake.steps, (std::vector<step>{{"create", company, installFolderDescriptor},
                                          {"create", connector, installFolderDescriptor}}));
}

// The expected order is the two install folders first, then what lies below level by level:
// company's Alt, then connector's entries, then lib's file. Connector is not applied a second
// time, and folders and files below get the inheriting descriptors.
TEST(FolderSecurity, ExistingFoldersAndWhatLiesBelowBecomeTheAdministrators) {
  fakeFolderSecurity fake;
  fake.objects[base] = programData();
  // Made by the merchant before, with rights for everybody.
  fake.objects[company] = object(objectKind::folder, ownAccount, {{users, fullControl}});
  fake.objects[connector] = object(objectKind::folder, administratorsSid, {{everyone, fullControl}});
  fake.objects[in(connector, "setup-gui.ps1")] = object(objectKind::file, otherUser, {{otherUser, fullControl}});
  fake.objects[in(connector, "lib")] = object(objectKind::folder, otherUser, {{otherUser, fullControl}});
  fake.objects[in(in(connector, "lib"), "Korvanta.psm1")] = object(objectKind::file, otherUser, {{users, fullControl}});
  fake.objects[in(company, "Alt")] = object(objectKind::folder, otherUser);
  ASSERT_FALSE(secureInstallFolders(folders, fake));
  EXPECT_EQ(fake.steps, (std::vector<step>{
                            {"apply", company, installFolderDescriptor},
                            {"apply", connector, installFolderDescriptor},
                            {"apply", in(company, "Alt"), inheritingFolderDescriptor},
                            {"apply", in(connector, "lib"), inheritingFolderDescriptor},
                            {"apply", in(connector, "setup-gui.ps1"), inheritingFileDescriptor},
                            {"apply", in(in(connector, "lib"), "Korvanta.psm1"), inheritingFileDescriptor},
                        }));
}

// Each row plants objects over a default base and checks the message and the steps done before the
// stop; the base rows record none, so the base is judged before anything is made.
TEST(FolderSecurity, PlantedLinksAndForeignOwnersEndTheStep) {
  const std::string link = " ist eine Verkn\xC3\xBCpfung und muss entfernt werden.";
  const std::string foreign = " geh\xC3\xB6rt einem anderen Konto und muss von einem Administrator entfernt werden.";
  const std::string unprotected = " ist nicht gesch\xC3\xBCtzt; die Installation ist dort nicht sicher.";
  const auto quoted = [](const std::string& path) { return "\xE2\x80\x9E" + path + "\xE2\x80\x9C"; };
  struct row {
    const char* name;
    std::map<std::string, fakeObject> planted;  // over a default base
    std::string text;
    std::vector<step> steps;
  };
  // The same link object serves for base, company, connector and the folder inside.
  const fakeObject folderLink = object(objectKind::link, otherUser);
  fakeObject noList = object(objectKind::folder, systemSid);
  noList.unrestricted = true;
  // Where company is {} it exists and is applied; where it is left out it is created, which is why
  // the two Connector rows expect different first steps.
  const row rows[] = {
      {"the base is a link", {{base, folderLink}}, quoted(base) + link, {}},
      {"the base belongs to another user", {{base, object(objectKind::folder, otherUser)}}, quoted(base) + unprotected, {}},
      {"users may delete what lies in the base",
       {{base, object(objectKind::folder, systemSid, {{users, 0x1200a9 | 0x40}})}},
       quoted(base) + unprotected,
       {}},
      {"everybody may change the base's list",
       {{base, object(objectKind::folder, systemSid, {{everyone, 0x40000}})}},
       quoted(base) + unprotected,
       {}},
      {"everybody holds the base generically", {{base, object(objectKind::folder, systemSid, {{everyone, 0x10000000}})}},
       quoted(base) + unprotected, {}},
      {"the base has no access list", {{base, noList}}, quoted(base) + unprotected, {}},
      {"Korvanta is a link", {{company, folderLink}}, quoted(company) + link, {}},
      {"Korvanta belongs to another user", {{company, object(objectKind::folder, otherUser)}}, quoted(company) + foreign, {}},
      {"Connector is a link",
       {{company, {}}, {connector, folderLink}},
       quoted(connector) + link,
       {{"apply", company, installFolderDescriptor}}},
      {"Connector belongs to another user",
       {{connector, object(objectKind::folder, otherUser)}},
       quoted(connector) + foreign,
       {{"create", company, installFolderDescriptor}}},
      {"a folder inside is a link",
       {{company, {}}, {connector, {}}, {in(connector, "lib"), folderLink}},
       quoted(in(connector, "lib")) + link,
       {{"apply", company, installFolderDescriptor}, {"apply", connector, installFolderDescriptor}}},
      {"a file inside is a link",
       {{company, {}}, {connector, {}}, {in(connector, "setup-gui.ps1"), object(objectKind::link, otherUser)}},
       quoted(in(connector, "setup-gui.ps1")) + link,
       {{"apply", company, installFolderDescriptor}, {"apply", connector, installFolderDescriptor}}},
  };
  // A fresh fake per row keeps one row's steps out of the next.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fakeFolderSecurity fake;
    fake.objects[base] = programData();
    for (const auto& [path, object] : r.planted) fake.objects[path] = object;
    const error e = secureInstallFolders(folders, fake);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, r.text);
    EXPECT_EQ(fake.steps, r.steps);
  }
}

// Three bases with different owners and lists must all be accepted.
TEST(FolderSecurity, BasesThatOnlyTrustedAccountsControlPass) {
  const fakeObject bases[] = {
      programData(),
      object(objectKind::folder, ownAccount, {{ownAccount, fullControl}, {systemSid, fullControl}}),  // the user's temp folder
      object(objectKind::folder, trustedInstallerSid, {{trustedInstallerSid, fullControl}, {everyone, 0x1200a9}}),
  };
  for (const auto& b : bases) {
    fakeFolderSecurity fake;
    fake.objects[base] = b;
    EXPECT_FALSE(secureInstallFolders(folders, fake)) << b.owner;
  }
  // A missing base is made first.
  fakeFolderSecurity fake;
  EXPECT_FALSE(secureInstallFolders(folders, fake));
  ASSERT_FALSE(fake.steps.empty());
  // steps[0] shows the base was made before anything was created in it.
  EXPECT_EQ(fake.steps[0], (step{"make", base, ""}));
}

// The fake is reused for both runs, so the second run starts from objects the first already reset
// and with takingOver still set.
TEST(FolderSecurity, WhatDeniesUsIsTakenOverOrEndsTheStep) {
  fakeFolderSecurity fake;
  fake.objects[base] = programData();
  fake.objects[company] = {};
  fake.objects[connector] = {};
  fakeObject denying = object(objectKind::file, otherUser);
  denying.deniesUntilTakeOver = true;
  fake.objects[in(connector, "a.dll")] = denying;
  fake.objects[in(connector, "b.dll")] = denying;
  // Both denying files are applied after a single take over, recorded once between the folders and
  // the first file.
  ASSERT_FALSE(secureInstallFolders(folders, fake));
  EXPECT_EQ(fake.steps, (std::vector<step>{{"apply", company, installFolderDescriptor},
                                          {"apply", connector, installFolderDescriptor},
                                          {"take over", "", ""},
                                          {"apply", in(connector, "a.dll"), inheritingFileDescriptor},
                                          {"apply", in(connector, "b.dll"), inheritingFileDescriptor}}));

  // c.dll denies even after take over; the error carries its quoted path and the fake's failure
  // text.
  denying.neverTakenOver = true;
  fake.objects[in(connector, "c.dll")] = denying;
  const error e = secureInstallFolders(folders, fake);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "Zugriffsrechte von \xE2\x80\x9E" + in(connector, "c.dll") +
                    "\xE2\x80\x9C k\xC3\xB6nnen nicht gesetzt werden: Zugriff verweigert");
}

}  // namespace
}  // namespace korvanta
