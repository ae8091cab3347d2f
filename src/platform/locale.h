#ifndef MORVANE_PLATFORM_LOCALE_H
#define MORVANE_PLATFORM_LOCALE_H

namespace morvane::platform {

// The user's decimal separator: the first byte of the radix character of the
// numeric locale the environment names (LC_ALL, else LC_NUMERIC, else LANG,
// the first of them set and not empty). "." when none is named, when the
// named locale is not installed, or when it gives no radix character.
// Reads the environment on every call and changes no global locale state, so
// the window calls it at start and again when the system announces a change
// of its regional settings.
char UserDecimalSeparator();

}  // namespace morvane::platform

#endif
