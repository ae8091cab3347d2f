#ifndef MORVANE_TESTS_JET_TEST_SUPPORT_H
#define MORVANE_TESTS_JET_TEST_SUPPORT_H

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "jet/database.h"

namespace morvane::jet {

// Shows an error's kind by name in a failed check.
void PrintTo(ErrorKind kind, std::ostream* out);

}  // namespace morvane::jet

namespace morvane::jet::testing {

// Every Jet 3 and Jet 4 fixture.
std::vector<std::filesystem::path> jetFixtures();

// Every fixture the engine reads without a password it cannot guess: Jet 3,
// Jet 4 and ACE, all but the Office-encrypted ACE one (its tests:
// compact/encrypted_compaction_test.cpp).
std::vector<std::filesystem::path> readableFixtures();

// Opens a fixture; the one database with a password gets it.
std::unique_ptr<Database> openFixture(const std::filesystem::path& path);

// The values of every row of `table`, each rendered as dump renders it.
std::vector<std::vector<std::string>> renderedRows(Database& database, const std::string& table);

// A row rendered as dump renders it, one text per column.
using RenderedRow = std::vector<std::string>;
RenderedRow renderRow(const std::vector<Value>& values);
// Every live row of every table, system tables included, rendered, by table
// name and the place the table lists it.
using RowsByPlace = std::map<std::string, std::map<RowPointer, RenderedRow>>;
RowsByPlace rowsByPlace(Database& database);

// Every table's rendered rows, system tables included, keyed by name.
std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> everyTable(Database& database);

// Writes `field` at `offset` of the header page's masked region of the
// database at `path` (unmasking the region first, masking it again after).
void writeHeaderField(const std::filesystem::path& path, std::uint32_t pageSize, std::size_t offset,
                      const Bytes& field);

// Makes `path` an encoded database with `key`: the key goes into the masked
// header, every later page is RC4-encoded with the key XOR its number.
void encodeDatabase(const std::filesystem::path& path, std::uint32_t key, std::uint32_t pageSize);

// Flags unique the first index of a user table of the database at `path`
// (of 4 KB pages) two of whose entries share a key with a non-null value,
// the index otherwise as it was: data that breaks a unique index, as an
// import can leave it. Promises: the rows of those two entries, or nothing
// (the file unchanged) when no index has such entries.
std::vector<RowPointer> makeSharedKeyUnique(const std::filesystem::path& path);

// An index of a table that is unique over one fixed-length column: its
// place among the table's real indexes, and the column's among its columns.
struct UniqueFixedLengthIndex {
  std::size_t realIndex;
  std::size_t column;
};
// Promises: the table's first such index, or nothing when it has none.
std::optional<UniqueFixedLengthIndex> uniqueFixedLengthIndex(const TableDefinition& table);

// Writes `bytes` over the file at `path` from `offset` on.
void overwrite(const std::filesystem::path& path, std::uint64_t offset, const Bytes& bytes);

}  // namespace morvane::jet::testing

#endif
