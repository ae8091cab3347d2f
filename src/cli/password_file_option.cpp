/*
 * Reads a password file, rethrowing its error as a CLI11 type that main's ParseError handler
 * catches during parsing.
 */
#include "password_file_option.h"

#include <CLI/CLI.hpp>

#include "core/password_file.h"

namespace morvane::cli {

std::vector<std::string> ReadPasswords(const std::string& path) {
  try {
    return core::ReadPasswordFile(path);
  } catch (const core::PasswordFileError& error) {
    throw CLI::ValidationError("--password-file", error.what());
  }
}

}  // namespace morvane::cli
