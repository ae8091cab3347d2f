#ifndef MORVANE_JET_ERROR_H
#define MORVANE_JET_ERROR_H

#include <stdexcept>
#include <string>

namespace morvane::jet {

// What kind of failure an Error is, for callers that act on it: the text is
// for people, the kind for code.
enum class ErrorKind {
  // The file is not a Jet 3, Jet 4 or ACE database (kUnrecognizedFormat).
  NotJet,
  // The password given, none included, does not open the database
  // (kWrongPassword, or kNoPassword and the scheme). Another one may.
  WrongPassword,
  // The database uses a feature, encryption scheme, key encoding or sort
  // order the engine does not read or write; Access may still open it.
  Unsupported,
  // The database's own bytes contradict the format: damage, or a file cut
  // short.
  Corrupt,
  // The system refused to open, read, write or create a file.
  Io,
  // The caller asked for what cannot be done: a malformed connection text,
  // a value that does not fit its column, a name already taken. The
  // database is not at fault.
  InvalidRequest,
  // The engine's own work failed its check (a copy that differs from its
  // source, a plan not followed) or the cryptography library failed: a fault
  // of the engine or of the system, never of the database.
  Internal,
};

// Every failure of the engine: a database that cannot be read as asked, with
// a message fit to show a person as one line, and its kind. The engine never
// reports a failure any other way and never passes off partial output as
// good.
class Error : public std::runtime_error {
 public:
  // Requires: `message` one line. Every throw names its kind: none is
  // implied.
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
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
