#ifndef MORVANE_JET_TEXT_SORT_ORDER_H
#define MORVANE_JET_TEXT_SORT_ORDER_H

#include <string_view>

#include "bytes.h"
#include "column.h"
#include "format.h"

namespace morvane::jet {

// The collations whose index keys the engine can compute. Jet names a
// column's collation by a locale number (1033 for General) and, in Jet 4, a
// version byte.
enum class TextSortOrder {
  General97,      // Jet 3 General: one byte per character
  GeneralLegacy,  // Jet 4 General as Access 2000-2007 wrote it (version 0)
  General,        // Jet 4 General as Access 2010 and later write it (version 1)
};

// Requires: a text or memo column of a `format` database.
// Promises: its collation, or Error naming the sort order number (and
// version) the engine has no codes for.
TextSortOrder textSortOrderOf(const Format& format, const Column& column);

// Requires: `text` in UTF-8.
// Promises: the key bytes of a non-null text value appended to `key` (the
// column's start flag excluded): the first 255 UTF-16 code units of `text`
// less its trailing spaces, each character's codes from the collation's
// table, then the collation's trailer; every byte inverted when descending.
void appendTextKey(TextSortOrder order, std::string_view text, bool ascending, Bytes& key);

}  // namespace morvane::jet

#endif
