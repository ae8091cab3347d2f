// Compacting a damaged database repairs it: for each kind of damage, made
// from Jet 3, Jet 4 and ACE fixtures, the compaction succeeds, leaves the
// source as it was, and writes a copy the checker finds no fault in, holding
// every row that was on an undamaged page with its values; the report names
// what was lost and claims nothing else. One repaired copy per kind is read
// by mdbtools and mdb-reader (tests/tools/compare_readers.py) too.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "jet/checker.h"
#include "repair/compact_error_table.h"
#include "repair/database_salvage.h"
#include "storage/long_value.h"
#include "storage/data_page.h"
#include "storage/row_reader.h"
#include "jet/row_cursor.h"
#include "compact_support.h"
#include "damage.h"
#include "database_generator.h"
#include "fixtures.h"
#include "storage/index_tree.h"
#include "jet/jet_engine.h"
#include "jet/value_text.h"
#include "jet_test_support.h"
#include "storage/usage_map.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::allDamageKinds;
using morvane::testing::Damage;
using morvane::testing::damageDatabase;
using morvane::testing::DamageError;
using morvane::testing::DamageKind;
using morvane::testing::damageKindName;
using morvane::testing::ScratchDir;

// Several fixtures of each format; the "test2" ones hold long values stored
// on several pages, which only they give the chain-cutting damage.
constexpr const char* kDamagedFixtures[] = {"jet3/jk-testV1997.mdb",       "jet3/jk-test2V1997.mdb",
                                            "jet4/jk-testV2000.mdb",       "jet4/jk-test2V2003.mdb",
                                            "jet4/jk-bigIndexTestV2003.mdb", "ace/jk-testV2010.accdb",
                                            "ace/jk-test2V2010.accdb",
                                            // has an MSysCompactError of Access's own
                                            "ace/jk-test2V2007.accdb",
                                            // indexes over an extended date/time column
                                            "ace/jk-extDateTestV2019.accdb",
                                            // cut short, they lose what ties a complex column
                                            // to its values: its MSysComplexColumns row, its
                                            // flat table
                                            "ace/jk-indexTestV2007.accdb", "ace/jk-unsupportedFieldsTestV2007.accdb",
                                            // cut short, a catalog row is forwarded past the cut
                                            "jet3/jk-queryTestV1997.mdb"};

// The pages a damage made unreadable: for a file cut short, the page cut in
// two and every page after it.
bool isDamaged(const Damage& damage, PageNumber page) {
  if (damage.kind == DamageKind::TruncateFile) return page >= damage.page;
  return page == damage.page ||
         std::find(damage.relatedPages.begin(), damage.relatedPages.end(), page) != damage.relatedPages.end();
}

const TableRepair* repairOf(const CompactionReport& report, const std::string& table) {
  for (const TableRepair& repair : report.tables)
    if (repair.table == table) return &repair;
  return nullptr;
}

bool namesRow(const TableRepair* repair, RowPointer row) {
  return repair && std::any_of(repair->faults.begin(), repair->faults.end(), [&](const SalvageFault& fault) {
           return fault.page == row.page && fault.row == row.row;
         });
}

// The rows the table listing a repair's problems adds to `table` of the
// copy: its catalog row, its access rows (those of the table it is modelled
// on), when the repair created it rather than found it in the source.
std::size_t rowsTheErrorTableAdds(Database& copy, const std::string& table) {
  const CatalogEntry* errors = copy.catalog().findTable(kCompactErrorTable);
  if (!errors) return 0;
  if (table == "MSysObjects") return 1;
  if (table != "MSysACEs") return 0;
  const TableDefinition& aces = copy.definition(*copy.catalog().findTable(table));
  std::size_t objectId = 0;
  while (aces.columns().at(objectId).name != "ObjectId") ++objectId;
  std::size_t added = 0;
  auto cursor = copy.rows(aces);
  while (cursor->next()) added += cursor->values()[objectId] == Value{std::int64_t{errors->id}};
  return added;
}

// Each user table of `before` against the copy's rows and the report: a
// row the copy lacks was on a damaged page or is named by the report, which
// then names a damaged page too; the copy holds no row the source did not,
// but for rows whose long value was emptied. (System tables hold table ids,
// which a compaction renumbers, so their values are not compared.) For
// every table, the counts reported are the copy's rows and no more lost
// than are gone.
void expectRepairedAsReported(const RowsByPlace& before, const std::set<std::string>& userTables, Database& copy,
                              const CompactionReport& report, const Damage& damage) {
  const RowsByPlace after = rowsByPlace(copy);
  for (const auto& [table, rows] : before) {
    // An MSysCompactError of Access's own (flagged as no system table) gains
    // the repair's rows: expectErrorTableListsReport judges it.
    if (!userTables.contains(table) || table == kCompactErrorTable) continue;
    SCOPED_TRACE("table '" + table + "'");
    const TableRepair* repair = repairOf(report, table);
    if (repair && repair->lost) {
      EXPECT_EQ(copy.catalog().findTable(table), nullptr) << "a table reported lost is in the copy";
      // Only a file cut short can take a table definition, or what ties a
      // complex column to its values, with it.
      EXPECT_EQ(damage.kind, DamageKind::TruncateFile) << repair->faults.at(0).message;
      continue;
    }
    EXPECT_NE(copy.catalog().findTable(table), nullptr) << "a table lost without a word";
    const auto held = after.find(table);
    std::multiset<RenderedRow> unmatched;
    if (held != after.end())
      for (const auto& [where, row] : held->second) unmatched.insert(row);
    std::size_t missing = 0;
    for (const auto& [where, row] : rows) {
      if (auto found = unmatched.find(row); found != unmatched.end()) {
        unmatched.erase(found);
        continue;
      }
      ++missing;
      EXPECT_TRUE(isDamaged(damage, where.page) || namesRow(repair, where))
          << "row " << int{where.row} << " of undamaged page " << where.page << " is not in the copy";
    }
    const std::size_t emptied = repair ? repair->valuesEmptied : 0;
    EXPECT_LE(unmatched.size(), emptied) << "the copy holds rows the source did not";
    if (missing == 0 && unmatched.empty()) continue;
    ASSERT_NE(repair, nullptr) << missing << " rows lost without a word";
    EXPECT_TRUE(std::any_of(repair->faults.begin(), repair->faults.end(),
                            [&](const SalvageFault& fault) { return isDamaged(damage, fault.page); }))
        << "no fault names the damage: " << damage.description;
  }
  for (const TableRepair& repair : report.tables) {
    if (repair.lost) continue;
    SCOPED_TRACE("table '" + repair.table + "'");
    const auto held = after.find(repair.table);
    // Rows the error table adds may be fewer than those naming its id: a
    // table lost with a file's end leaves access rows with stale ids.
    const std::size_t holds = held == after.end() ? 0 : held->second.size();
    EXPECT_GE(holds, repair.rowsKept);
    EXPECT_LE(holds, repair.rowsKept + rowsTheErrorTableAdds(copy, repair.table));
    const auto was = before.find(repair.table);
    const std::size_t had = was == before.end() ? 0 : was->second.size();
    EXPECT_LE(repair.rowsLost + repair.rowsKept, std::max(had, repair.rowsKept)) << "more rows lost than are gone";
  }
}

// mdbtools and mdb-reader read the copy as our reader does.
void expectReadersAgree(const fs::path& copy) {
  const auto [status, output] = compareReaders(copy);
  EXPECT_EQ(status, 0) << output;
}

// The tables the rows of `database`'s MSysCompactError name, if it has one.
std::multiset<std::string> errorTableNames(Database& database) {
  std::multiset<std::string> names;
  const CatalogEntry* errors = database.catalog().findTable(kCompactErrorTable);
  if (!errors) return names;
  const TableDefinition& definition = database.definition(*errors);
  std::size_t column = 0;
  while (definition.columns().at(column).name != "ErrorTable") ++column;
  for (const auto& row : renderedRows(database, kCompactErrorTable)) names.insert(row.at(column));
  return names;
}

// The copy's MSysCompactError holds the rows the source's had, if any, and
// a row per problem the report names (a fault met, a table lost, a table's
// indexes rebuilt), each naming its table, and one naming none for a page 1
// made anew.
void expectErrorTableListsReport(Database& copy, const CompactionReport& report,
                                 const std::multiset<std::string>& rowsBefore) {
  std::multiset<std::string> expected = rowsBefore;
  if (report.pageOneMadeAnew) expected.insert("");
  for (const TableRepair& repair : report.tables) {
    const std::size_t problems = repair.faults.size() + (repair.lost ? 1 : 0) + (repair.indexesRebuilt ? 1 : 0);
    for (std::size_t i = 0; i < problems; ++i) expected.insert(repair.table);
  }
  ASSERT_NE(copy.catalog().findTable(kCompactErrorTable), nullptr) << "a repaired copy without its error table";
  EXPECT_EQ(errorTableNames(copy), expected);
}

// The copy's catalog lists the objects in the source's order, those the
// repair lost left out, and a MSysCompactError the repair added last.
void expectCatalogInTheSourcesOrder(const std::vector<std::string>& before, Database& copy,
                                    const CompactionReport& report) {
  std::vector<std::string> expected;
  for (const std::string& name : before)
    if (std::none_of(report.tables.begin(), report.tables.end(),
                     [&](const TableRepair& repair) { return repair.lost && repair.table == name; }))
      expected.push_back(name);
  std::vector<std::string> names;
  for (const CatalogEntry& entry : copy.catalog().entries()) names.push_back(entry.name);
  // A file cut short loses catalog rows past the cut, none named: the copy
  // holds some of the names, in that order.
  std::vector<std::string> inOrder;
  for (const std::string& name : expected)
    if (std::find(names.begin(), names.end(), name) != names.end()) inOrder.push_back(name);
  // The repair's own MSysCompactError, where the source had none (or lost
  // its row with the file's end).
  if (std::count(names.begin(), names.end(), kCompactErrorTable) >
      std::count(inOrder.begin(), inOrder.end(), kCompactErrorTable))
    inOrder.push_back(kCompactErrorTable);
  EXPECT_EQ(names, inOrder);
}

TEST(DamagedSource, CompactionRepairsItAndReportsWhatWasLost) {
  MORVANE_REQUIRE_FIXTURES();
  std::set<DamageKind> readByOtherReaders;  // kinds with a copy already read by mdbtools and mdb-reader
  for (const char* name : kDamagedFixtures) {
    for (const auto kind : allDamageKinds()) {
      SCOPED_TRACE(std::string(name) + ", " + std::string(damageKindName(kind)));
      ScratchDir scratch;
      const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
      RowsByPlace before;
      std::multiset<std::string> errorRowsBefore;
      std::set<std::string> userTables;
      std::vector<std::string> catalogBefore;
      {
        auto sound = Database::open(source);
        before = rowsByPlace(*sound);
        for (const CatalogEntry& entry : sound->catalog().entries()) catalogBefore.push_back(entry.name);
        errorRowsBefore = errorTableNames(*sound);
        for (const CatalogEntry* table : sound->tables(false)) userTables.insert(table->name);
      }
      Damage damage;
      try {
        damage = damageDatabase(source, kind);
      } catch (const DamageError&) {
        continue;  // this database has no structure of that kind
      }
      SCOPED_TRACE(damage.description);
      const Bytes damaged = fileBytes(source);
      const fs::path copyPath = scratch.path() / ("copy" + source.extension().string());
      CompactionReport report;
      try {
        report = compact(source, copyPath);
      } catch (const Error& error) {
        ADD_FAILURE() << "the compaction failed: " << error.what();
        continue;
      }
      EXPECT_EQ(fileBytes(source), damaged) << "the source changed";
      EXPECT_TRUE(report.repaired()) << "a damaged source compacted without a repair";

      auto copy = Database::open(copyPath);
      const std::vector<Fault> faults = checkDatabase(*copy);
      EXPECT_TRUE(faults.empty()) << "the copy carries: " << faults.front().text();
      expectRepairedAsReported(before, userTables, *copy, report, damage);
      expectCatalogInTheSourcesOrder(catalogBefore, *copy, report);
      const fs::path again = scratch.path() / ("again" + source.extension().string());
      compact(copyPath, again);
      EXPECT_EQ(fileBytes(again), fileBytes(copyPath)) << "the repaired copy does not compact to itself";
      if (damage.kind != DamageKind::TruncateFile) expectErrorTableListsReport(*copy, report, errorRowsBefore);
      // A copy that kept a user table: mdbtools prints nothing sensible of
      // a database without one.
      if (!copy->tables(false).empty() && readByOtherReaders.insert(kind).second) expectReadersAgree(copyPath);
    }
  }
}

// A table's salvage as text: its rows kept, the rows it changed, what it
// reports, and the entries each index is rebuilt with.
std::string salvageText(Database& database, const DatabaseSalvage& salvage, const CatalogEntry& entry) {
  std::ostringstream out;
  const PageNumber page = entry.definitionPage();
  if (!salvage.holds(page)) return "not held";
  const DatabaseSalvage::Table& table = salvage.table(page);
  table.kept.forEach([&](RowPointer row) { out << row.page << ':' << int{row.row} << ' '; });
  out << "\nchanged:";
  for (const auto& [row, bytes] : table.changedRows)
    out << ' ' << row.page << ':' << int{row.row} << '=' << hexText(bytes);
  const TableRepair& repair = table.repair;
  out << "\nneeds repair " << table.needsRepair << ", kept " << repair.rowsKept << ", lost " << repair.rowsLost
      << ", emptied " << repair.valuesEmptied << ", rebuilt " << repair.indexesRebuilt << ", keys computed "
      << repair.keysComputed << '\n';
  for (const SalvageFault& fault : repair.faults)
    out << fault.page << ':' << (fault.row ? std::to_string(*fault.row) : "-") << ' ' << fault.message << '\n';
  for (std::size_t i = 0; i < table.rebuiltIndexes.size(); ++i) {
    out << "index " << i << ':';
    salvage.forEachRebuiltEntry(database, page, i, [&](const IndexEntryView& e) {
      out << ' ' << hexText(e.key) << '@' << e.row.page << ':' << int{e.row.row};
    });
    out << '\n';
  }
  return out.str();
}

// A repair's salvage judges and rebuilds indexes from digests of the entries
// their rows call for, holding entries only where digests fall short: for
// every damage, the salvage is the one that holds every entry gives. And a
// table whose page was lost has its indexes streamed from their trees.
TEST(DamagedSource, SalvageFromDigestsIsTheSalvageHoldingEveryEntry) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t streamedAfterLostPage = 0;
  for (const char* name : kDamagedFixtures) {
    for (const auto kind : allDamageKinds()) {
      SCOPED_TRACE(std::string(name) + ", " + std::string(damageKindName(kind)));
      ScratchDir scratch;
      const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
      try {
        damageDatabase(source, kind);
      } catch (const DamageError&) {
        continue;
      }
      auto database = Database::open(source, std::nullopt, Database::Opening::WhatIsThere);
      std::optional<DatabaseSalvage> held;
      try {
        held.emplace(DatabaseSalvage::build(*database, DatabaseSalvage::Entries::AlwaysHeld));
      } catch (const Error& error) {
        EXPECT_THROW(DatabaseSalvage::build(*database), Error) << "held: " << error.what();
        continue;
      }
      const DatabaseSalvage digested = DatabaseSalvage::build(*database);
      for (const CatalogEntry* table : database->tables(true)) {
        SCOPED_TRACE(table->name);
        EXPECT_EQ(salvageText(*database, digested, *table), salvageText(*database, *held, *table));
        if (kind != DamageKind::ZeroDataPage || !digested.holds(table->definitionPage())) continue;
        for (const auto& index : digested.table(table->definitionPage()).rebuiltIndexes)
          streamedAfterLostPage += index.storedRoot ? 1 : 0;
      }
    }
  }
  EXPECT_GT(streamedAfterLostPage, 0u);
}

// A row whose long value a repair empties can no longer keep a key it
// shares with another row under a unique index: the repair refuses, naming
// the two rows, the same whether the salvage holds the index's entries or
// streams them from the stored tree. The rows are a generated table's, the
// page holding the first part of a row's long value zeroed.
TEST(DamagedSource, AnEmptiedRowSharingAUniqueKeyFailsTheRepairEitherWay) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  morvane::bench::GeneratorOptions options;
  options.fixture = morvane::testing::fixturesDir() / "jet4" / "jk-test2V2003.mdb";
  options.table = "MSP_PROJECTS";
  options.destination = scratch.path() / "generated.mdb";
  options.targetBytes = 3u << 20;
  options.longValues = morvane::bench::LongValueSizes::Large;
  (void)morvane::bench::generateDatabase(options);
  const fs::path source = options.destination;

  // Bytes to write over the file: the long-value page of the first row
  // holding a value out of line zeroed, and that row given the next row's
  // value of a unique index over one fixed-length column.
  std::vector<std::pair<std::uint64_t, Bytes>> patches;
  {
    auto database = Database::open(source);
    const Format& format = database->format();
    const TableDefinition& table = database->definition(*database->catalog().findTable(options.table));
    const auto unique = uniqueFixedLengthIndex(table);
    ASSERT_TRUE(unique) << "no unique index over one fixed-length column";
    const std::size_t keyColumn = unique->column;
    std::optional<std::uint64_t> keyAt;  // in the file, of the row holding a long value out of line
    std::optional<PageNumber> longValuePage;
    for (auto rows = database->rows(table); rows->next();) {
      const std::vector<RowField> fields = rows->reader().split(rows->bytes());
      if (fields.at(keyColumn).isNull) continue;
      if (!keyAt) {
        for (std::size_t i = 0; i < fields.size() && !longValuePage; ++i)
          if (table.columns()[i].isLongValue() && !fields[i].isNull && fields[i].bytes.size() >= 12) {
            const LongValueField field = readLongValueField(fields[i].bytes);
            if (field.kind != LongValueKind::Inline) longValuePage = field.first.page;
          }
        if (!longValuePage) continue;
        const DataPage page(format, database->file().page(rows->position().page));
        keyAt = std::uint64_t{rows->position().page} * format.pageSize + page.slot(rows->position().row).start +
                static_cast<std::size_t>(fields.at(keyColumn).bytes.data() - rows->bytes().data());
        continue;
      }
      // The emptied row's entry is computed again; the other keeps its own.
      patches.emplace_back(*keyAt, Bytes(fields.at(keyColumn).bytes.begin(), fields.at(keyColumn).bytes.end()));
      patches.emplace_back(std::uint64_t{*longValuePage} * format.pageSize, Bytes(format.pageSize));
      break;
    }
  }
  ASSERT_EQ(patches.size(), 2u) << "no row with a long value out of line and another after it";
  for (const auto& [at, bytes] : patches) overwrite(source, at, bytes);
  auto database = Database::open(source, std::nullopt, Database::Opening::WhatIsThere);
  std::string held;
  std::string streamed;
  try {
    DatabaseSalvage::build(*database, DatabaseSalvage::Entries::AlwaysHeld);
  } catch (const Error& error) {
    held = error.what();
  }
  try {
    DatabaseSalvage::build(*database);
  } catch (const Error& error) {
    streamed = error.what();
  }
  EXPECT_NE(held.find("the rows kept break a unique index"), std::string::npos) << held;
  EXPECT_EQ(streamed, held);
}

// MSysCompactError is modelled on MSysACEs; a repair that loses MSysACEs
// models it on the catalog instead, and still lists what it met.
TEST(DamagedSource, ARepairThatLosesMSysACEsStillListsWhatItMet) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb"}) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    {
      auto database = Database::open(source);
      const PageNumber aces = database->catalog().findTable("MSysACEs")->definitionPage();
      overwrite(source, std::uint64_t{aces} * database->format().pageSize, Bytes{0x00});  // no longer a definition
    }
    const CompactionReport report = compact(source, scratch.path() / "copy.mdb");
    const TableRepair* aces = repairOf(report, "MSysACEs");
    ASSERT_NE(aces, nullptr);
    EXPECT_TRUE(aces->lost);
    auto copy = Database::open(scratch.path() / "copy.mdb");
    EXPECT_EQ(copy->catalog().findTable("MSysACEs"), nullptr);
    expectErrorTableListsReport(*copy, report, {});
    const std::vector<Fault> faults = checkDatabase(*copy);
    EXPECT_TRUE(faults.empty()) << faults.front().text();
  }
}

// The catalog's own row renamed (one letter of "MSysObjects" changed): the
// catalog is still known by its page, and the ids its rows hold still
// follow the tables' definitions to their new pages.
TEST(DamagedSource, TheCatalogKeepsItsIdsRightWhateverItsOwnRowCallsIt) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / "jet4/jk-testV2000.mdb");
  const Bytes bytes = fileBytes(source);
  Bytes name;
  for (char c : std::string("MSysObjects")) name.insert(name.end(), {static_cast<std::uint8_t>(c), 0});
  const auto found = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(found, bytes.end());
  ASSERT_EQ(std::search(found + 1, bytes.end(), name.begin(), name.end()), bytes.end()) << "the name is stored twice";
  overwrite(source, static_cast<std::uint64_t>(found - bytes.begin()) + name.size() - 2, Bytes{'X'});

  compact(source, scratch.path() / "copy.mdb");
  auto copy = Database::open(scratch.path() / "copy.mdb");
  const std::vector<Fault> faults = checkDatabase(*copy);
  EXPECT_TRUE(faults.empty()) << faults.front().text();
  const auto& entries = copy->catalog().entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const CatalogEntry& entry) {
    return entry.name == "MSysObjectX" && entry.definitionPage() == kCatalogPage;
  }));
}

// The global map on page 1 marking free a page in use (a writer would take
// it for something else): the checker finds it, and any compaction mends it,
// the copy's map marking free only pages past its end.
TEST(DamagedSource, APageInUseMarkedFreeIsFoundAndMended) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb", "ace/jk-testV2010.accdb"}) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    {
      auto database = Database::open(source);
      const Format& format = database->format();
      const PageNumber inUse = database->catalog().entries().front().row.page;  // a page of the catalog's rows
      const UsageMap global = UsageMap::read(database->file(), format, RowPointer{kGlobalUsageMapPage, 0});
      ASSERT_EQ(global.kind(), UsageMap::Kind::Inline);
      const std::uint32_t first = readU32(global.raw(), 1, "first page");
      const std::size_t bit = inUse - first;
      const RowSlot slot = DataPage(format, database->file().page(kGlobalUsageMapPage)).slot(0);
      const std::uint64_t at = std::uint64_t{format.pageSize} * kGlobalUsageMapPage + slot.start + 5 + bit / 8;
      overwrite(source, at, Bytes{static_cast<std::uint8_t>(global.raw().at(5 + bit / 8) | (1u << (bit % 8)))});
    }
    {
      auto damaged = Database::open(source);
      const std::vector<Fault> faults = checkDatabase(*damaged);
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults.front().page, kGlobalUsageMapPage);
      EXPECT_NE(faults.front().message.find("1 pages in use are marked free"), std::string::npos)
          << faults.front().message;
    }
    compact(source, scratch.path() / "copy.mdb");
    auto copy = Database::open(scratch.path() / "copy.mdb");
    const std::vector<Fault> faults = checkDatabase(*copy);
    EXPECT_TRUE(faults.empty()) << faults.front().text();
    EXPECT_TRUE(UsageMap::read(copy->file(), copy->format(), RowPointer{kGlobalUsageMapPage, 0}).pages().empty());
  }
}

// Databases whose sort order the engine has no key codes for (Korean,
// Turkish): a table that lost rows is repaired keeping the keys its indexes
// store for the rows kept, since none needs computing. The catalog cannot
// take MSysCompactError's row (its name index is under the same sort order),
// so the copy goes without it and the report says so. An index entry lost
// with no row lost needs a key only the engine could compute: refused.
TEST(DamagedSource, UnderASortOrderWithoutCodesARepairKeepsTheStoredKeys) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* fixture;
    DamageKind damage;
    bool repairs;
  };
  const Case cases[] = {{"real/j4-ko-sejong.mdb", DamageKind::BreakRowOffset, true},
                        {"real/j3-tr-data.mdb", DamageKind::BreakRowOffset, true},
                        {"real/j3-tr-data.mdb", DamageKind::RedirectIndexEntry, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::string(damageKindName(c.damage)));
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / c.fixture);
    damageDatabase(source, c.damage);
    const fs::path copyPath = scratch.path() / "copy.mdb";
    if (!c.repairs) {
      EXPECT_THROW(compact(source, copyPath), Error);
      EXPECT_FALSE(fs::exists(copyPath));
      continue;
    }
    const CompactionReport report = compact(source, copyPath);
    ASSERT_TRUE(report.repaired());
    ASSERT_TRUE(report.errorTableLeftOut);
    EXPECT_NE(report.errorTableLeftOut->find("MSysObjects"), std::string::npos) << *report.errorTableLeftOut;
    EXPECT_NE(report.lines().back().find("the only list"), std::string::npos) << report.lines().back();
    ASSERT_EQ(report.tables.size(), 1u);
    EXPECT_EQ(report.tables.front().keysComputed, 0u);

    auto damaged = Database::open(source);
    auto copy = Database::open(copyPath);
    EXPECT_EQ(copy->catalog().findTable(kCompactErrorTable), nullptr);
    const std::vector<Fault> faults = checkDatabase(*copy);
    EXPECT_TRUE(faults.empty()) << faults.front().text();
    const std::string table = report.tables.front().table;
    const auto& sourceIndexes = damaged->definition(*damaged->catalog().findTable(table)).realIndexes();
    const auto& copyIndexes = copy->definition(*copy->catalog().findTable(table)).realIndexes();
    ASSERT_EQ(copyIndexes.size(), sourceIndexes.size());
    for (std::size_t i = 0; i < copyIndexes.size(); ++i) {
      std::multiset<Bytes> stored;
      IndexTree::walk(damaged->file(), damaged->format(), sourceIndexes[i].rootPage,
                      [&](const IndexEntryView& entry) { stored.emplace(entry.key.begin(), entry.key.end()); });
      std::size_t entries = 0;
      IndexTree::walk(copy->file(), copy->format(), copyIndexes[i].rootPage, [&](const IndexEntryView& entry) {
        ++entries;
        EXPECT_TRUE(stored.contains(Bytes(entry.key.begin(), entry.key.end()))) << "index " << i << " holds a key the source does not store";
      });
      EXPECT_EQ(entries, report.tables.front().rowsKept) << "index " << i;
    }
  }
}

TEST(DamagedSource, ASoundSourceGivesAnEmptyReport) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / "jet4/jk-testV2000.mdb");
  const CompactionReport report = compact(source, scratch.path() / "copy.mdb");
  EXPECT_FALSE(report.repaired());
  EXPECT_TRUE(report.tables.empty());
  EXPECT_TRUE(report.lines().empty());
}

}  // namespace
}  // namespace morvane::jet::testing
