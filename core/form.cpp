/*
 * Reads the six SQL edits on the window thread into a local setupForm, trims every field but the
 * password and fills the server and database defaults; the caller's form is replaced only at the
 * end, with the result or with an all-empty form.
 */
#include "core/form.h"

#include "core/controller.h"
#include "core/text.h"
#include "core/texts.h"
#include "core/view.h"

namespace korvanta {

namespace {
std::string fieldText(int id) {
  const auto it = controlsByID.find(id);
  // An id absent from controlsByID is read through nullControl rather than by dereferencing end().
  return getText(it == controlsByID.end() ? nullControl : it->second);
}
}  // namespace

bool readFormOnUIThread(setupForm& form) {
  setupForm read;
  read.Server = trimWhiteSpace(fieldText(idServer));
  read.Instance = trimWhiteSpace(fieldText(idInstance));
  read.Database = trimWhiteSpace(fieldText(idDatabase));
  read.User = trimWhiteSpace(fieldText(idUser));
  read.Password = fieldText(idPassword);  // taken exactly as typed
  read.Port = trimWhiteSpace(fieldText(idPort));

  if (read.Server.empty()) read.Server = defaultServer;
  if (read.Database.empty()) read.Database = defaultDatabase;

  if (read.User.empty() || read.Password.empty()) {
    setText(statusLabel, formIncompleteText);
    form = setupForm{};
    return false;
  }
  form = std::move(read);
  return true;
}

}  // namespace korvanta
