#ifndef MORVANE_CORE_PASSWORD_FILE_H
#define MORVANE_CORE_PASSWORD_FILE_H

// Passwords for bulk runs: a file of the user's own, one password a line
// (UTF-8), tried in order against each database that needs one. The
// passwords live in memory only; no message ever shows one.

#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::core {

// Why a password file cannot be used; the message names the file, never a
// password.
class PasswordFileError : public std::runtime_error {
 public:
  explicit PasswordFileError(const std::string& message) : std::runtime_error(message) {}
};

// Requires nothing.
// Promises: the passwords of the file at `path` in order (a line's end, LF
// or CR LF, is not part of it; empty lines are skipped); PasswordFileError
// when it cannot be read, is not a regular file, does not belong to the
// user running the program, is readable by its group or by others, or
// holds a line that is not UTF-8.
std::vector<std::string> ReadPasswordFile(const std::string& path);

// Promises: where the window looks for its password file:
// $XDG_CONFIG_HOME/morvane/passwords, or ~/.config/morvane/passwords when
// XDG_CONFIG_HOME is unset, empty or relative; "" when neither it nor HOME
// gives a place.
std::string WindowPasswordFilePath();

// The window's passwords and, when its password file was refused, why.
struct WindowPasswords {
  std::vector<std::string> passwords;
  std::string refusal;  // a PasswordFileError's message; "" when none
};

// Requires nothing.
// Promises: the passwords of the window's password file
// (WindowPasswordFilePath()) when something is there, as ReadPasswordFile
// reads them; nothing, with the refusal, when its rule refuses the file
// (a dangling link included); nothing, and no refusal, when nothing is there.
WindowPasswords ReadWindowPasswords();

}  // namespace morvane::core

#endif
