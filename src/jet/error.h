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

// The message for a file that is not a Jet 3, Jet 4 or ACE database.
inline constexpr const char* kUnrecognizedFormat = "Unrecognized database format";
// The message for a database password that does not match.
inline constexpr const char* kWrongPassword = "Not a valid password.";

}  // namespace morvane::jet

#endif
