#ifndef MORVANE_JET_TEXT_SORT_ORDER_H
#define MORVANE_JET_TEXT_SORT_ORDER_H

#include <string_view>

#include "base/bytes.h"
#include "jet/column.h"
#include "base/format.h"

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

// How much of a text key appendTextKey wrote is known to be the key Jet
// writes for the value.
//
// The codes are Jackcess's tables, which match Jet byte for byte on ASCII
// text in all three collations: every text key of every fixture (Jet 3,
// Jet 4 and ACE, some 6,000 ASCII values) is computed exactly, and so are
// the non-ASCII ones the fixtures hold (jk-testIndexCodesV1997.mdb's 492
// Latin-1 and symbol values in General97, jk-testUnicodeCompV2003.mdb's,
// jk-testEmoticonsV2010.accdb's 80 with surrogates, ace-ru-army.accdb's 194
// Cyrillic ones in General). But Access's Northwind (General, Access 2000)
// stores keys for "Guaraná Fantástica" and "Heli Süßwaren" that agree with
// these codes in their primary weights and differ after them: past the
// primary weights of non-ASCII text the tables are not known to be exact.
// General97's table lists Windows-1252 characters only; for any other
// character (which it gives no codes) nothing of the key is known.
struct TextKeyTrust {
  // Every character is ASCII: the whole key is Jet's.
  bool exact = true;
  // When not exact: the key's bytes before this offset (in `key`) are known
  // to be Jet's: the primary weights and, in Jet 4, the mark that ends
  // them.
  std::size_t verifiedEnd = 0;
  // General97 ends the primary weights with no mark: a key whose byte at
  // verifiedEnd is not an accent byte (high nibble 0, F when descending;
  // primary weights are 10 to EF) has other primary weights.
  bool unmarkedEnd = false;
};

// Requires: `text` in UTF-8.
// Promises: the key bytes of a non-null text value appended to `key` (the
// column's start flag excluded): the first 255 UTF-16 code units of `text`
// less its trailing spaces, each character's codes from the collation's
// table, then the collation's trailer; every byte inverted when descending.
// Returns how much of them is known to be Jet's.
TextKeyTrust appendTextKey(TextSortOrder order, std::string_view text, bool ascending, Bytes& key);

}  // namespace morvane::jet

#endif
