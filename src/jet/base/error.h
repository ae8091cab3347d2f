#ifndef MORVANE_JET_ERROR_H
#define MORVANE_JET_ERROR_H

#include <stdexcept>
#include <string>

namespace morvane::jet {

// Every failure of the engine: a database that cannot be read as asked, with
// a message fit to show a person as one line. The engine never reports a
// failure any other way and never passes off partial output as good.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A database that cannot be opened with the password given (none given
// included): kWrongPassword, or kNoPassword and the scheme. Another
// password may open it.
class PasswordError : public Error {
 public:
  explicit PasswordError(const std::string& message) : Error(message) {}
};

// The message for a file that is not a Jet 3, Jet 4 or ACE database.
inline constexpr const char* kUnrecognizedFormat = "Unrecognized database format";
// The message for a database password that does not match.
inline constexpr const char* kWrongPassword = "Not a valid password.";
// The start of the message for an encrypted database opened with no
// password; the scheme follows.
inline constexpr const char* kNoPassword = "No password was given for a database under";

}  // namespace morvane::jet

#endif
