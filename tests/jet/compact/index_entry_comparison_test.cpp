// A damaged index compared with its rows entry by entry names the same
// faults and notes however little of it is held at once: a table's row
// pages cut into a few ranges, a batch holding a few entries, a unique
// index's key digests searched a few at a time. Every index of every
// fixture, sound and damaged in each way, is compared both ways, and so is
// a generated table whose deleted rows came back to life (all over it, or
// one) and two of whose rows share a unique key (one taking another's
// value, or an index whose entries share keys flagged unique).

#include <gtest/gtest.h>

#include "check/index_entry_comparison.h"
#include "damage.h"
#include "database_generator.h"
#include "fixtures.h"
#include "jet/checker.h"
#include "jet_test_support.h"
#include "jet/row_cursor.h"
#include "jet/value_text.h"
#include "storage/data_page.h"
#include "storage/data_page_format.h"
#include "storage/index_tree.h"
#include "storage/row_reader.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::allDamageKinds;
using morvane::testing::damageDatabase;
using morvane::testing::DamageError;
using morvane::testing::damageKindName;
using morvane::testing::ScratchDir;

// Promises: each fault and note the comparison of every index of the
// database whose tree can be read gives, as text, under `bounds`.
std::vector<std::string> comparisons(Database& database, const PageOwnership& ownership,
                                     const EntryComparisonBounds& bounds) {
  std::vector<std::string> found;
  for (const CatalogEntry* table : database.tables(true)) {
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error&) {
      continue;
    }
    for (std::size_t i = 0; i < definition->realIndexes().size(); ++i) {
      const RealIndex& index = definition->realIndexes()[i];
      try {
        IndexTree::walk(database.file(), database.format(), index.rootPage, [](const IndexEntryView&) {});
      } catch (const Error&) {
        continue;
      }
      std::vector<Fault> faults;
      std::vector<Fault> notes;
      compareIndexEntryByEntry(database, ownership, *definition, index, "table '" + table->name + "'",
                               "index " + std::to_string(i), faults, &notes, bounds);
      for (const Fault& fault : faults) found.push_back("fault " + fault.text());
      for (const Fault& note : notes) found.push_back("note " + note.text());
    }
  }
  return found;
}

// Promises: what comparisons() gives under the usual bounds, after
// requiring the same under `small`.
std::vector<std::string> expectSameUnderSmallBounds(const fs::path& path, const EntryComparisonBounds& small) {
  auto database = Database::open(path, std::nullopt, Database::Opening::WhatIsThere);
  PageOwnership ownership;
  (void)checkDatabase(*database, nullptr, &ownership);
  std::vector<std::string> usual = comparisons(*database, ownership, {});
  EXPECT_EQ(comparisons(*database, ownership, small), usual);
  return usual;
}

constexpr EntryComparisonBounds kSmall{4, 3, 2};

TEST(IndexEntryComparison, SameFaultsAndNotesHoldingLittleAtOnce) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t damaged = 0;
  for (const char* subdir : {"jet3", "jet4", "ace"}) {
    for (const fs::path& fixture : morvane::testing::fixtureFiles(subdir)) {
      SCOPED_TRACE(fixture.filename().string());
      try {
        (void)expectSameUnderSmallBounds(fixture, kSmall);
      } catch (const Error&) {
        continue;  // one this engine does not open (encrypted, say)
      }
      for (const auto kind : allDamageKinds()) {
        SCOPED_TRACE(damageKindName(kind));
        ScratchDir scratch;
        const fs::path copy = scratch.copyIn(fixture);
        try {
          damageDatabase(copy, kind);
        } catch (const DamageError&) {
          continue;
        }
        ++damaged;
        try {
          (void)expectSameUnderSmallBounds(copy, kSmall);
        } catch (const Error&) {
          // a damage the database cannot be opened past
        }
      }
    }
  }
  EXPECT_GT(damaged, 0u);
}

// Bytes to write over a file: where, and what.
using Patches = std::vector<std::pair<std::uint64_t, Bytes>>;

// How a generated narrow table is damaged, and the bounds it is compared
// under besides the usual ones.
struct GeneratedCase {
  const char* name;
  bool reviveAll;    // every deleted row lives again (else the first only)
  bool takeAKey;     // the last row takes the first row's value of a unique index
  bool makeUnique;   // an index whose entries share keys is flagged unique
  EntryComparisonBounds small;
};

void PrintTo(const GeneratedCase& c, std::ostream* out) { *out << c.name; }

class GeneratedTable : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedTable, SameFaultsAndNotesHoldingLittleAtOnce) {
  MORVANE_REQUIRE_FIXTURES();
  const GeneratedCase& c = GetParam();
  ScratchDir scratch;
  morvane::bench::GeneratorOptions options;
  options.fixture = morvane::testing::fixturesDir() / "jet4" / "jk-indexTestV2003.mdb";
  options.table = "Table1";
  options.destination = scratch.path() / "narrow.mdb";
  options.targetBytes = 1u << 20;
  options.seed = 3;
  options.deletedShare = 0.05;
  (void)morvane::bench::generateDatabase(options);

  Patches patches;
  std::size_t revived = 0;
  std::string uniqueIndex;
  PageNumber tablePage = 0;
  {
    auto database = Database::open(options.destination);
    const Format& format = database->format();
    const TableDefinition& table = database->definition(*database->catalog().findTable("Table1"));
    tablePage = table.page();
    // Deleted rows of the table live again, with no entry in any index.
    for (PageNumber number = 1; number < database->file().pageCount() && (c.reviveAll || revived == 0); ++number) {
      const DataPage page(format, database->file().page(number));
      if (!page.holdsRowsOf(table.page())) continue;
      for (unsigned row = 0; row < page.rowCount(); ++row) {
        const std::size_t at = format.dataPageRowTableOffset + kRowTableEntrySize * row;
        const std::uint16_t raw = readU16(*database->file().page(number), at, "row table");
        if (!(raw & kRowDeletedFlag)) continue;
        // A deleted row's slot carries the forwarded flag too, as Access
        // flags it.
        const auto live = static_cast<std::uint16_t>(raw & ~(kRowDeletedFlag | kRowForwardedFlag));
        patches.push_back({std::uint64_t{number} * format.pageSize + at,
                           Bytes{static_cast<std::uint8_t>(live), static_cast<std::uint8_t>(live >> 8)}});
        ++revived;
        if (!c.reviveAll) break;
      }
    }
    // The last row takes the first row's value of a unique index's column
    // (both rows holding one, not null).
    const auto unique = uniqueFixedLengthIndex(table);
    ASSERT_TRUE(unique) << "Table1 has no unique index over a fixed-length column";
    uniqueIndex = "index " + std::to_string(unique->realIndex);
    const std::size_t column = unique->column;
    std::optional<Bytes> value;
    RowPointer last;
    std::size_t offset = 0;
    for (auto rows = database->rows(table); rows->next();) {
      const std::vector<RowField> fields = rows->reader().split(rows->bytes());
      if (fields.at(column).isNull) continue;
      if (!value) {
        value.emplace(fields.at(column).bytes.begin(), fields.at(column).bytes.end());
        continue;
      }
      last = rows->position();
      offset = static_cast<std::size_t>(fields.at(column).bytes.data() - rows->bytes().data());
    }
    ASSERT_TRUE(value && last.page != 0);
    const DataPage page(format, database->file().page(last.page));
    if (c.takeAKey)
      patches.push_back({std::uint64_t{last.page} * format.pageSize + page.slot(last.row).start + offset, *value});
  }
  ASSERT_GT(revived, c.reviveAll ? 10u : 0u);
  for (const auto& [at, bytes] : patches) overwrite(options.destination, at, bytes);
  if (c.makeUnique) {
    ASSERT_EQ(makeSharedKeyUnique(options.destination).size(), 2u);
  }

  const std::vector<std::string> found = expectSameUnderSmallBounds(options.destination, c.small);
  auto has = [&](const std::string& part) {
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& f) { return f.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(std::to_string(revived) + " rows of the table have no entry in the index"))
      << ::testing::PrintToString(found);
  const std::string sharedKeyNote = "note page " + std::to_string(tablePage) + ": " + uniqueIndex + ": a unique index";
  if (c.takeAKey) {
    EXPECT_TRUE(has(sharedKeyNote + " has the same key")) << ::testing::PrintToString(found);
  }
  if (c.makeUnique) {
    EXPECT_TRUE(has("a unique index has the same key")) << ::testing::PrintToString(found);
  }
}

// Bounds of 4 ranges have every range differ when rows lost entries all
// over the table: the rows' key digests are searched a share at a time.
// With 64 ranges and one row revived, most ranges agree: shared keys are
// found in the stored tree, or looked up for the rows of the ranges that
// differ.
INSTANTIATE_TEST_SUITE_P(
    Damages, GeneratedTable,
    ::testing::Values(GeneratedCase{"RevivedAllOverAndAKeyTaken", true, true, false, {4, 3, 1000}},
                      GeneratedCase{"OneRevivedAndAKeyTaken", false, true, false, {64, 3, 1000}},
                      GeneratedCase{"OneRevivedAndAnIndexMadeUnique", false, false, true, {64, 3, 1000}}),
    [](const ::testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::jet::testing
