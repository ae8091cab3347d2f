#ifndef MORVANE_TESTS_SUPPORT_DAMAGE_H
#define MORVANE_TESTS_SUPPORT_DAMAGE_H

// Makes damaged Jet 3 / Jet 4 databases on purpose, for the tests of the
// checker, of repair and for benchmarks. It damages a COPY: it refuses any
// file inside the fixtures directory.
//
// It finds what it damages by reading just enough of the file itself, not
// through the engine, so that a fault of the engine cannot hide the damage
// from the test that looks for it. Each kind of damage picks the first
// suitable structure of a user table (table type 0x4E in its definition), so
// that the database still opens and the damage is the only fault.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::testing {

enum class DamageKind {
  // A data page that holds rows of a user table becomes all zeros.
  ZeroDataPage,
  // The bit of such a page in the table's owned-pages map is cleared: the map
  // and the pages disagree.
  ClearUsageMapBit,
  // The first entry of a user table's index leaf page points one row past the
  // last row of the page it names.
  RedirectIndexEntry,
  // A long value of a user table's row, stored on several pages, loses its
  // link to the next page: the chain ends before the value's stored length.
  CutLongValueChain,
  // A row's entry in the row-offset table of its data page points past the
  // end of the page: the row cannot be read.
  BreakRowOffset,
  // The file ends in the middle of a page, half-way through the database.
  TruncateFile,
  // Page 1, which holds the database's map of free pages, becomes all zeros.
  ZeroPageOne,
  // The owned-pages map of a user table gets a type no reader knows: the
  // map cannot be read, while the other maps on its page still can.
  BreakUsageMapType,
};

// Every kind, in declaration order.
const std::vector<DamageKind>& allDamageKinds();

// The kind's name on the command line ("zero-data-page", ...).
std::string_view damageKindName(DamageKind kind);
std::optional<DamageKind> damageKindFromName(std::string_view name);

// What was damaged.
struct Damage {
  DamageKind kind;
  // The page the damage is on (for TruncateFile: the page cut in two).
  std::uint32_t page;
  // One line for people: what was changed, where.
  std::string description;
  // Other pages a report of the fault may rightly name instead: the data
  // page a cleared map bit stands for, the page of the row whose long value
  // was cut, the data page a redirected index entry now points into.
  std::vector<std::uint32_t> relatedPages = {};
};

// Thrown when a file is not a Jet 3/4 database this tool can read, lies in
// the fixtures directory, or has no structure of the kind asked for.
class DamageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Requires: `copy` is a Jet 3 or Jet 4 database the caller may ruin, outside
// the fixtures directory, not encoded.
// Promises: the file has exactly the damage described in the result and no
// other change; or it throws DamageError and the file is unchanged.
Damage damageDatabase(const std::filesystem::path& copy, DamageKind kind);

}  // namespace morvane::testing

#endif
