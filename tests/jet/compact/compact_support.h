#ifndef MORVANE_TESTS_JET_COMPACT_SUPPORT_H
#define MORVANE_TESTS_JET_COMPACT_SUPPORT_H

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "compact/compaction_plan.h"
#include "compact/copy_digest.h"
#include "compact/source_beside.h"
#include "jet/compaction_report.h"
#include "storage/page_file.h"
#include "storage/index_tree.h"

namespace morvane::jet::testing {

// A connection text for `path`, built as the window builds it (no password
// and an empty one are the same).
std::string connection(const std::filesystem::path& path, const std::optional<std::string>& password = {});

// The password of the fixture `path` (one has "password"), or none.
std::optional<std::string> fixturePassword(const std::filesystem::path& path);

// Promises: `visit(path, password, source, plan)` for each fixture of
// jet3, jet4, ace and real that opens and plans as a sound database does;
// the others left out (one under an encryption whose password the tests do
// not hold, or a damaged one, whose copy is a repair's).
void forEachPlannedFixture(const std::function<void(const std::filesystem::path&, const std::optional<std::string>&,
                                                    Database&, const CompactionPlan&)>& visit);

// Promises: a database at `destination` (which must not exist) grown by
// the benchmark's generator from jk-indexTestV2003's Table1, a table of
// narrow rows under four indexes, to about `bytes`; with `tables` past
// one, Table1 and copies of it, each grown to an equal share.
void generateNarrowTable(const std::filesystem::path& destination, std::uint64_t bytes, unsigned tables = 1);

// Requires: `source` opened by `path` with `password`.
// Promises: what reading it on up to `threads` threads beside takes:
// openings of their own, lent from one table's work to the next; nothing
// watches them.
SourceBeside sourceBeside(const Database& source, const std::filesystem::path& path,
                          const std::optional<std::string>& password, unsigned threads);

// Promises: what a copy of `source` compacted by `plan` must hold, as the
// rewriter digests it while it writes the copy (the pages it makes let go).
ExpectedCopy expectedCopy(Database& source, const CompactionPlan& plan);

// Promises: `visit(path, password, source, plan, definition)` for each
// table of each fixture forEachPlannedFixture visits, in the plan's order,
// the fixture's file name and the table's name in the trace of any failure.
void forEachPlannedFixtureTable(
    const std::function<void(const std::filesystem::path&, const std::optional<std::string>&, Database&,
                             const CompactionPlan&, const TableDefinition&)>& visit);

// The whole file.
Bytes fileBytes(const std::filesystem::path& path);

// Compacts `source` into a new `destination`, both with `password`;
// promises what the compaction repaired.
CompactionReport compact(const std::filesystem::path& source, const std::filesystem::path& destination,
             const std::optional<std::string>& password = {});

// Writes `pages` of `format` at their numbers into a new file at `path`,
// pages 0 to `end` (those not given zero), and opens it for reading.
std::unique_ptr<PageFile> pageFileOf(const Format& format, const std::map<PageNumber, Bytes>& pages, PageNumber end,
                                     const std::filesystem::path& path);

// Runs a shell command line; promises its exit status and what it printed
// (standard error too).
std::pair<int, std::string> runCommand(const std::string& command);

// `text` quoted for a shell.
std::string shellQuoted(const std::string& text);

// True when the index leaf `page` could also have held `next`, the first
// entry of the leaf after it, stored after the prefix they would then share.
bool leafHadRoom(const Format& format, ByteView page, const IndexPageEntry& next);

// Requires: a database that mdbtools and mdb-reader can read.
// Promises: `python3 tests/tools/compare_readers.py --cli morvane-cli PATH`
// run: its exit status (0 when all three readers agree) and what it printed.
std::pair<int, std::string> compareReaders(const std::filesystem::path& path);

// Promises: why opening `path` with `password` fails, or "opened".
std::string openError(const std::filesystem::path& path, const std::optional<std::string>& password);

// Promises: the user tables as mdb-reader prints them (opened with
// `password`), and its exit status.
std::pair<int, std::string> mdbReaderDump(const std::filesystem::path& path, const std::string& password);

}  // namespace morvane::jet::testing

#endif
