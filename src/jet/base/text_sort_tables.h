#ifndef MORVANE_JET_TEXT_SORT_TABLES_H
#define MORVANE_JET_TEXT_SORT_TABLES_H

// The per-character index codes of Jet's General sort orders, generated into
// text_sort_tables.cpp by generate_text_sort_tables.py.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace morvane::jet::sort_tables {

// One record per character, from U+0000 on, back to back:
//   u8  kind (CodeKind)
//   u8  primary length, then the primary bytes (written inline)
//   u8  secondary length, then the secondary bytes (the extra code of an
//       international character, the code of an unprintable one)
//   u8  flag (the two-bit code of InternationalFlagged, the amount an
//       UnprintableModifier adds to the previous extra code)
enum class CodeKind : std::uint8_t {
  Ignored = 0,
  Simple = 1,
  International = 2,
  Unprintable = 3,
  UnprintableModifier = 4,
  InternationalFlagged = 5,
  Significant = 6,
  Surrogate = 7,  // computed from the code unit, never listed
};

struct CodeTable {
  std::size_t characters;
  std::size_t size;
  const char* records;
};

// Jet 4 "General" as Access 2000-2007 wrote it: U+0000..U+FFFF.
extern const CodeTable kGeneralLegacy;
// Jet 4 "General" as Access 2010 and later write it: U+0000..U+FFFF.
extern const CodeTable kGeneral;
// Jet 3 "General": U+0000..U+00FF.
extern const CodeTable kGeneral97;
// Jet 3 "General": characters above U+00FF that sort as one of U+0080..U+00FF
// (the Windows-1252 ones); every other one is ignored.
extern const std::pair<std::uint16_t, std::uint8_t> kGeneral97Mappings[27];

}  // namespace morvane::jet::sort_tables

#endif
