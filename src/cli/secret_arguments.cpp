/*
 * Copies the arguments before overwriting password values in argv, so the returned strings still
 * hold what argv loses.
 */
#include "secret_arguments.h"

#include <cstring>
#include <string_view>

namespace morvane::cli {

namespace {

constexpr std::string_view kPasswordOption = "--password";

void overwrite(char* text) { std::memset(text, 'x', std::strlen(text)); }

}  // namespace

std::vector<std::string> TakeArgumentsHidingPasswords(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;  // what follows are operands, never options
    if (argument == kPasswordOption && i + 1 < argc) {
      // Stepping i onto the value also keeps the loop from reading it as an option: a password of
      // "--" does not end the scan.
      overwrite(argv[++i]);
    } else if (argument.size() > kPasswordOption.size() && argument.starts_with(kPasswordOption) &&
               argument[kPasswordOption.size()] == '=') {
      overwrite(argv[i] + kPasswordOption.size() + 1);
    }
  }
  return arguments;
}

}  // namespace morvane::cli
