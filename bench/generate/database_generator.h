#ifndef MORVANE_BENCH_DATABASE_GENERATOR_H
#define MORVANE_BENCH_DATABASE_GENERATOR_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "synthetic_rows.h"

namespace morvane::bench {

struct GeneratorOptions {
  std::filesystem::path fixture;      // a Jet 4 or ACE database, only read
  std::string table;                  // the table to grow
  std::filesystem::path destination;  // must not exist yet
  std::uint64_t targetBytes = 10u << 20;
  std::uint64_t seed = 1;
  double deletedShare = 0.2;  // of the grown table's new rows, left deleted
  double droppedShare = 0.1;  // of the target, in the table dropped
  LongValueSizes longValues = LongValueSizes::Typical;
  // Tables grown: the table and, past one, empty copies of it named
  // "<table>_2" on, each grown to an equal share of the target in turn.
  unsigned tables = 1;
};

struct GeneratedDatabase {
  std::uint64_t liveRows = 0;     // the grown tables' rows, old and new
  std::uint64_t deletedRows = 0;  // rows left deleted in it
  std::string droppedTable;
  std::uint64_t droppedRows = 0;  // rows the dropped table had
  std::uint64_t bytes = 0;
};

// Makes a large database the way years of use make one, from a fixture:
//   1. a copy of the table is added (definition, catalog row and its index
//      entries, rows as below) under the name "<table>_old";
//   2. the table itself grows with synthetic rows (synthetic_rows.h) until
//      the file nears the target size, a share of them deleted as they are
//      written (deleted rows keep their bytes and long values, lose their
//      index entries and leave the row count); with more tables than one,
//      empty copies of it are added first and each grows to its share of
//      the file in turn, as a database of many tables of one kind holds
//      them;
//   3. the copy is dropped as Access drops a table: its catalog row deleted
//      with its index entries, every page it had left owned by nothing.
// Page 1's map of free pages stays as the fixture has it: an inline map
// covering the fixture's pages, the new pages past its reach (no reader
// goes by it; the compaction writes it afresh).
// Requires: options as documented there; a table with usage maps for its
// data and long values.
// Promises: the database at `destination`, published only once whole;
// what it holds. Error, leaving nothing at `destination`, when any step
// fails (a file over 2 GB included, which Jet 4 and ACE cannot address).
GeneratedDatabase generateDatabase(const GeneratorOptions& options);

}  // namespace morvane::bench

#endif
