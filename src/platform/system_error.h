#ifndef MORVANE_PLATFORM_SYSTEM_ERROR_H
#define MORVANE_PLATFORM_SYSTEM_ERROR_H

#include <string>

namespace morvane::platform {

// The system's English message for an errno value, as error texts quote it:
// at most 256 bytes (never cutting a UTF-8 character), with trailing blanks,
// line breaks and full stops removed ("No such file or directory").
// Promises: a text for every value, known or not.
std::string SystemErrorMessage(int errnoValue);

}  // namespace morvane::platform

#endif
