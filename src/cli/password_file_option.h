#ifndef MORVANE_CLI_PASSWORD_FILE_OPTION_H
#define MORVANE_CLI_PASSWORD_FILE_OPTION_H

// --password-file FILE of run and compact: the passwords to try, in order,
// on each database that needs one (core/password_file.h).

#include <string>
#include <vector>

namespace morvane::cli {

// Promises: the passwords of the file at `path`; CLI::ValidationError (a
// usage error) saying why it cannot be used, never showing a password.
std::vector<std::string> ReadPasswords(const std::string& path);

}  // namespace morvane::cli

#endif
