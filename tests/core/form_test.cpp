/*
 * Checks how readFormOnUIThread turns the six setup edits into a setupForm. User and address
 * fields are trimmed of Unicode white space, a blank server or database falls back to a default,
 * and the password is kept exactly as typed. The read fails without a non-blank user and a
 * password. Each case uses a fresh fakeView with process state reset, overrides some edit texts,
 * and then checks the form, the status line and the recorded view calls. A second test removes or
 * nulls entries in controlsByID and expects those controls to read as empty.
 */
#include <gtest/gtest.h>

#include "core/controller.h"
#include "core/form.h"
#include "tests/support/fake_view.h"

namespace korvanta {
namespace {

using testing::fakeView;

// For failing cases want is all-empty, so these cases also require the read to clear every field.
struct formCase {
  const char* name;
  std::vector<std::pair<int, std::string>> fields;  // overrides of the initial texts
  bool ok;
  setupForm want;
};

TEST(SetupForm, ReadsTrimsAndDefaults) {
  const std::string nbsp = "\xC2\xA0";
  // Worked examples: server "   " trims to empty and gets the localhost default, and an emptied
  // instance stays empty because only server and database have defaults. User " sa " becomes "sa",
  // while password " p w " stays as typed. Port " abc\t" becomes "abc" with no check that it is a
  // number.
  const std::vector<formCase> cases = {
      {"initial form has no login", {}, false, {}},
      {"login only blanks", {{idUser, "   "}, {idPassword, "pw"}}, false, {}},
      {"password missing", {{idUser, "sa"}}, false, {}},
      {"blank server and emptied database get defaults",
       {{idServer, "   "}, {idDatabase, ""}, {idUser, "sa"}, {idPassword, "pw"}}, true,
       {"localhost", "JTLWAWI", "eazybusiness", "sa", "pw", ""}},
      {"emptied instance stays empty", {{idInstance, ""}, {idUser, "sa"}, {idPassword, "pw"}}, true,
       {"localhost", "", "eazybusiness", "sa", "pw", ""}},
      {"password of blanks is kept as typed", {{idUser, "sa"}, {idPassword, "  "}}, true,
       {"localhost", "JTLWAWI", "eazybusiness", "sa", "  ", ""}},
      {"password keeps surrounding blanks", {{idUser, "sa"}, {idPassword, " p w "}}, true,
       {"localhost", "JTLWAWI", "eazybusiness", "sa", " p w ", ""}},
      {"port letters handed on trimmed", {{idUser, "sa"}, {idPassword, "pw"}, {idPort, " abc\t"}}, true,
       {"localhost", "JTLWAWI", "eazybusiness", "sa", "pw", "abc"}},
      {"nbsp around server removed, inside kept",
       {{idServer, nbsp + "sql" + nbsp + "01" + nbsp}, {idUser, " sa "}, {idPassword, "pw"}}, true,
       {"sql" + nbsp + "01", "JTLWAWI", "eazybusiness", "sa", "pw", ""}},
  };
  for (const auto& c : cases) {
    fakeView view;
    testing::resetProcessState(view);
    // Edits not named in the case keep the initial texts that resetProcessState gave them.
    for (const auto& [id, text] : c.fields) view.put(static_cast<controlHandle>(id), text);
    // Every field starts as "x", so any field that matches want must have been written by the
    // read, including in the failing cases.
    setupForm form{"x", "x", "x", "x", "x", "x"};
    EXPECT_EQ(readFormOnUIThread(form), c.ok) << c.name;
    EXPECT_EQ(form.Server, c.want.Server) << c.name;
    EXPECT_EQ(form.Instance, c.want.Instance) << c.name;
    EXPECT_EQ(form.Database, c.want.Database) << c.name;
    EXPECT_EQ(form.User, c.want.User) << c.name;
    EXPECT_EQ(form.Password, c.want.Password) << c.name;
    EXPECT_EQ(form.Port, c.want.Port) << c.name;
    // On success the status line shows the first step; on failure it asks for the SQL user and
    // password.
    const std::string status = view.textOf(testing::fakeStatus);
    if (c.ok) {
      EXPECT_EQ(status, "1/2  Korvanta-Konto wird vorbereitet …") << c.name;
    } else {
      EXPECT_EQ(status, "Bitte SQL-Benutzer und SQL-Passwort eintragen.") << c.name;
    }
    // The six reads in id order, and nothing written back to the edits.
    std::vector<controlHandle> reads;
    // Reads are collected in order, and any setText must target the status control, so the read
    // never writes back into an edit.
    for (const auto& call : view.calls()) {
      if (call.op == "getText") reads.push_back(call.control);
      if (call.op == "setText") {
        EXPECT_EQ(call.control, testing::fakeStatus) << c.name;
      }
    }
    // All six edits, ids 101 to 106, are read in id order even when the read fails for a missing
    // login.
    EXPECT_EQ(reads, (std::vector<controlHandle>{101, 102, 103, 104, 105, 106})) << c.name;
    // The view is cleared before this iteration's fakeView goes out of scope.
    installView(nullptr);
  }
}

TEST(SetupForm, MissingControlsReadAsEmpty) {
  fakeView view;
  testing::resetProcessState(view);
  // Erasing the server entry and setting the database entry to nullControl cover both kinds of
  // missing control; each reads as empty text, so its default applies.
  controlsByID.erase(idServer);
  controlsByID[idDatabase] = nullControl;
  view.put(static_cast<controlHandle>(idUser), "sa");
  view.put(static_cast<controlHandle>(idPassword), "pw");
  // A default-constructed form is enough here, because only the defaulted fields are checked.
  setupForm form;
  ASSERT_TRUE(readFormOnUIThread(form));
  EXPECT_EQ(form.Server, "localhost");
  EXPECT_EQ(form.Database, "eazybusiness");
  installView(nullptr);
}

}  // namespace
}  // namespace korvanta
