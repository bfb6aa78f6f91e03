/*
 * Carries out the folder step on top of a folderSecurity, which does the system work for one
 * object at a time. folderStep keeps the process account for trusted and a takingOver_ flag: the
 * first denied apply enables take-over once, and every later apply in the step runs with it.
 * secureInstallFolders checks the base, secures company and then connector, then walks below each
 * of them. The first error ends the whole step.
 */
#include "system/folder_security.h"

#include <deque>

#include "core/texts.h"
#include "system/native_path.h"

namespace korvanta {

namespace {

// Windows compares names without regard to case; Linux does not.
bool sameName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; other bytes, such as those of UTF-8 sequences, must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
#else
  return a == b;
#endif
}

class folderStep {
 public:
  // The account is fetched once; an empty one adds no account to those trusted accepts.
  explicit folderStep(folderSecurity& security) : security_(security), account_(security.account()) {}

  error checkBase(const std::string& base) {
    objectSecurity facts;
    if (auto err = security_.read(base, facts)) return err;
    if (facts.kind == objectKind::missing || facts.kind == objectKind::file) {
      // A file in the way ends here with the system's text.
      if (auto err = security_.makeFolders(base)) return err;
      facts = {};
      // Read again after makeFolders, so the checks below judge what stands there now.
      if (auto err = security_.read(base, facts)) return err;
    }
    if (facts.kind == objectKind::link) return linkRefusedText(base);
    // unrestricted means no access list at all, so it is refused just like a foreign owner.
    if (facts.kind != objectKind::folder || !trusted(facts.owner) || facts.unrestricted)
      return unprotectedBaseText(base);
    for (const accessEntry& entry : facts.allowed) {
      // Only entries granting one of controllingRights count; read or execute entries for other
      // accounts pass.
      if ((entry.mask & controllingRights) != 0 && !trusted(entry.sid)) return unprotectedBaseText(base);
    }
    return std::nullopt;
  }

  // Korvanta or Connector, whose parent is safe by now.
  error secureFolder(const std::string& path) {
    // A second round only when what stood there vanished in between.
    for (int round = 0; round < 2; ++round) {
      bool existed = false;
      // The descriptor is part of the create call, so a newly made folder never exists without it.
      if (auto err = security_.createFolder(path, installFolderDescriptor, existed)) return err;
      if (!existed) return std::nullopt;
      objectSecurity facts;
      if (auto err = security_.read(path, facts)) return err;
      if (facts.kind == objectKind::link) return linkRefusedText(path);
      if (facts.kind != objectKind::folder) continue;
      if (!trusted(facts.owner)) return foreignOwnerText(path);
      // An existing folder with an owner that trusted accepts gets its owner and access list
      // replaced by installFolderDescriptor.
      return apply(path, installFolderDescriptor);
    }
    // Reached only when the object vanished in both rounds.
    return folderNotCreatedText(path);
  }

  // Everything below folder, except its entry named skip. A folder's
  // content is read only after the folder itself has been secured.
  error secureBelow(const std::string& folder, const std::string& skip) {
    // A queue rather than recursion makes the walk breadth-first, so deep trees do not grow the
    // stack.
    std::deque<std::string> pending{folder};
    while (!pending.empty()) {
      const std::string current = std::move(pending.front());
      pending.pop_front();
      std::vector<std::string> names;
      if (auto err = security_.list(current, names)) return err;
      for (const std::string& name : names) {
        // skip applies only to entries directly inside the top folder.
        if (current == folder && !skip.empty() && sameName(name, skip)) continue;
        const std::string path = joinCleanPath({current, name});
        objectSecurity facts;
        if (auto err = security_.read(path, facts)) return err;
        switch (facts.kind) {
          // A name that vanished between list and read is passed over.
          case objectKind::missing:
            break;
          case objectKind::link:
            return linkRefusedText(path);
          case objectKind::folder:
            if (auto err = apply(path, inheritingFolderDescriptor)) return err;
            pending.push_back(path);
            break;
          case objectKind::file:
            if (auto err = apply(path, inheritingFileDescriptor)) return err;
            break;
        }
      }
    }
    return std::nullopt;
  }

 private:
  bool trusted(const std::string& sid) const {
    return sid == systemSid || sid == administratorsSid || sid == trustedInstallerSid ||
           (!account_.empty() && sid == account_);
  }

  error apply(const std::string& path, const char* descriptor) {
    std::string failure;
    applyResult result = security_.apply(path, descriptor, failure);
    // Take-over is enabled at most once per step; a later denial is final and reported with its
    // text.
    if (result == applyResult::denied && !takingOver_) {
      if (auto err = security_.enableTakeOver()) return rulesNotSetText(path, *err);
      takingOver_ = true;
      // Cleared so that text left by the denied attempt is not carried into the retry's report.
      failure.clear();
      result = security_.apply(path, descriptor, failure);
    }
    switch (result) {
      case applyResult::applied:
        return std::nullopt;
      case applyResult::link:
        return linkRefusedText(path);
      // Both denied after take-over and failed report the failure text.
      default:
        return rulesNotSetText(path, failure);
    }
  }

  folderSecurity& security_;
  const std::string account_;
  bool takingOver_ = false;
};

std::string lastName(const std::string& path) {
  // Without a separator the whole path is the name; base\Korvanta\Connector gives Connector.
  const std::size_t sep = path.find_last_of(pathSeparator());
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

error secureInstallFolders(const installFolders& folders, folderSecurity& security) {
  folderStep step(security);
  if (auto err = step.checkBase(folders.base)) return err;
  if (auto err = step.secureFolder(folders.company)) return err;
  if (auto err = step.secureFolder(folders.connector)) return err;
  // Skipping the connector's name keeps inheritingFolderDescriptor off connector, which
  // secureFolder already gave installFolderDescriptor; the last walk covers what lies inside it.
  if (auto err = step.secureBelow(folders.company, lastName(folders.connector))) return err;
  return step.secureBelow(folders.connector, std::string());
}

}  // namespace korvanta
