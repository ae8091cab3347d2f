/*
 * Finds the locale the environment names for numbers and reads its radix character from a
 * temporary locale object.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <initializer_list>

namespace morvane::platform {

char UserDecimalSeparator() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  if (!name) return '.';
  locale_t numeric = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  // The byte is copied out before freelocale, since radix may point into the locale's own data.
  const char separator = (radix && *radix) ? *radix : '.';
  freelocale(numeric);
  return separator;
}

}  // namespace morvane::platform
