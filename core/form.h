#pragma once
// The SQL connection data as the user typed it, cleaned on the window thread
// when the install button is clicked.
#include <string>

namespace korvanta {

struct setupForm {
  std::string Server;
  std::string Instance;
  std::string Database;
  std::string User;
  std::string Password;
  std::string Port;
};

inline constexpr const char* defaultServer = "localhost";
inline constexpr const char* defaultDatabase = "eazybusiness";

// Window thread only. Reads the six edits through controlsByID, trims all but
// the password, fills the two defaults. Returns false (and an all-empty form)
// after writing the status message when login or password is missing.
bool readFormOnUIThread(setupForm& form);

}  // namespace korvanta
