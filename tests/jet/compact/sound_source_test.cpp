// Sound databases the engine cannot judge in full, or whose data Access
// lets break a rule, made from fixture copies: check finds no fault, only
// notes; the compaction takes the plain path, keeps what Access wrote, and
// its copy compacts to itself. And what is proven wrong is still a fault,
// repaired.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "jet/checker.h"
#include "read/forwarded_row.h"
#include "compact_support.h"
#include "fixtures.h"
#include "storage/index_key.h"
#include "storage/index_tree.h"
#include "jet/jet_engine.h"
#include "jet_test_support.h"
#include "jet/row_cursor.h"
#include "edit/table_creator.h"
#include "storage/table_definition_builder.h"
#include "jet/value_text.h"
#include "storage/header.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

std::vector<std::string> texts(const std::vector<Fault>& faults) {
  std::vector<std::string> lines;
  for (const Fault& fault : faults) lines.push_back(fault.text());
  return lines;
}

bool anyContains(const std::vector<Fault>& faults, const std::string& part) {
  return std::any_of(faults.begin(), faults.end(),
                     [&](const Fault& fault) { return fault.text().find(part) != std::string::npos; });
}

// Compacts `source` into `copy`, which must come out with no fault and
// compact to itself: its own compaction gives the same bytes.
CompactionReport compactToItself(const fs::path& source, const fs::path& copy) {
  const CompactionReport report = compact(source, copy);
  auto compacted = Database::open(copy);
  const std::vector<Fault> faults = checkDatabase(*compacted);
  EXPECT_TRUE(faults.empty()) << "the copy carries: " << texts(faults).front();
  const fs::path again = copy.parent_path() / ("again" + copy.extension().string());
  compact(copy, again);
  EXPECT_EQ(fileBytes(again), fileBytes(copy)) << "the copy does not compact to itself";
  return report;
}

// One byte of a stored index key: where it is in the file, what it holds.
struct KeyByte {
  std::uint64_t offset = 0;
  Bytes key;          // the whole key as stored
  std::size_t at = 0;  // the byte's place in it
  std::string table;
  PageNumber indexRoot = 0;
};

// Requires: `leaf` a leaf page of `format`, `entry` one of its entries.
// Promises: where byte `at` of that entry's key is stored in the file, or
// nothing when the page's shared prefix holds it.
std::optional<std::uint64_t> keyByteOffset(const Format& format, PageNumber leaf, ByteView page, std::size_t entry,
                                           std::size_t at) {
  const std::size_t prefix = format.indexPrefixLengthSize == 1 ? page[format.indexPrefixLengthOffset]
                                                                : readU16(page, format.indexPrefixLengthOffset, "prefix");
  std::size_t start = 0, seen = 0;
  for (std::size_t bit = 0; bit < format.indexEntryMaskSize * 8 && seen < entry; ++bit)
    if (page[format.indexEntryMaskOffset + bit / 8] & (1u << (bit % 8))) {
      start = bit;
      ++seen;
    }
  if (entry > 0 && at < prefix) return std::nullopt;
  const std::size_t inPage = format.indexEntryMaskOffset + format.indexEntryMaskSize + start + at -
                             (entry > 0 ? prefix : 0);
  return std::uint64_t{leaf} * format.pageSize + inPage;
}

// Promises: a byte of the stored key of a non-ASCII text value in a
// single-column index of `database`, chosen by `pick` from the key's trust
// (the byte's place in the key, or nothing to pass the entry by), that the
// entry's neighbours on its leaf page do not share: changing it leaves the
// entries in order. Nothing when no entry has one.
std::optional<KeyByte> findTextKeyByte(Database& database,
                                       const std::function<std::optional<std::size_t>(const TextKeyTrust&)>& pick) {
  const Format& format = database.format();
  for (const CatalogEntry* table : database.tables(false)) {
    const TableDefinition& definition = database.definition(*table);
    LongValueReader longValues(database.file(), format);
    const RowReader reader(format, definition, database.header().codePage(), longValues);
    for (const RealIndex& index : definition.realIndexes()) {
      if (index.columns.size() != 1) continue;
      std::optional<IndexKeyEncoder> encoder;
      try {
        encoder.emplace(format, definition, index);
      } catch (const Error&) {
        continue;
      }
      const IndexTree tree = IndexTree::read(database.file(), format, index.rootPage);
      for (PageNumber leaf : tree.pages()) {
        const PageRef page = database.file().page(leaf);
        if ((*page)[0] != static_cast<std::uint8_t>(PageType::IndexLeaf)) continue;
        const std::vector<IndexPageEntry> entries = readIndexPage(format, *page);
        for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
          const Bytes key(entries[i].bytes.begin(), entries[i].bytes.end() - 4);
          const RowPointer row{readU24BigEndian(entries[i].bytes, key.size(), "row page"), entries[i].bytes.back()};
          auto [at, holder] = followForwards(database.file(), format, row);
          KeyTrust trust;
          if (encoder->encode(reader.decode(holder->bytes(holder->slot(at.row))), &trust) != key) continue;
          const std::optional<std::size_t> chosen = pick(trust.parts.front().text);
          if (!chosen || *chosen + 1 >= key.size()) continue;
          auto differsBefore = [&](const IndexPageEntry& other) {
            return std::mismatch(key.begin(), key.end(), other.bytes.begin(), other.bytes.end()).first - key.begin() <
                   static_cast<std::ptrdiff_t>(*chosen);
          };
          if (!differsBefore(entries[i - 1]) || !differsBefore(entries[i + 1])) continue;
          if (auto offset = keyByteOffset(format, leaf, *page, i, *chosen))
            return KeyByte{*offset, key, *chosen, table->name, index.rootPage};
        }
      }
    }
  }
  return std::nullopt;
}

// Changes one bit of the byte `pick` chooses in a non-ASCII text key of the
// database at `path` (see findTextKeyByte). Promises: the key as it now
// stands and its index, or nothing when the database has no such key.
std::optional<KeyByte> changeTextKeyByte(const fs::path& path,
                                         const std::function<std::optional<std::size_t>(const TextKeyTrust&)>& pick) {
  std::optional<KeyByte> byte;
  {
    auto database = Database::open(path);
    byte = findTextKeyByte(*database, pick);
  }
  if (!byte) return std::nullopt;
  byte->key[byte->at] ^= 0x01;
  overwrite(path, byte->offset, Bytes{byte->key[byte->at]});
  return byte;
}

// The byte of a key a change past its primary weights reaches: General97's
// first byte past them holds the accents' mark nibble and the first accent
// code.
std::optional<std::size_t> pastThePrimaryWeights(const TextKeyTrust& trust) {
  if (trust.exact) return std::nullopt;
  return trust.verifiedEnd + 1;
}

// The last primary weight (Jet 4 ends them with a mark).
std::optional<std::size_t> inThePrimaryWeights(const TextKeyTrust& trust) {
  if (trust.exact || trust.verifiedEnd < 3) return std::nullopt;
  return trust.verifiedEnd - (trust.unmarkedEnd ? 1 : 2);
}

// Fixtures with non-ASCII text in a text index: Jet 3's General97 (no mark
// ends its primary weights) and Jet 4's General.
constexpr const char* kNonAsciiFixtures[] = {"jet3/jk-testIndexCodesV1997.mdb", "jet4/jk-testUnicodeCompV2003.mdb"};

// True when an index of a user table of `database` holds an entry with `key`.
bool holdsKey(Database& database, const Bytes& key) {
  bool held = false;
  for (const CatalogEntry* table : database.tables(false))
    for (const RealIndex& index : database.definition(*table).realIndexes())
      IndexTree::walk(database.file(), database.format(), index.rootPage,
                      [&](const IndexEntryView& entry) { held |= sameKey(entry.key, key); });
  return held;
}

// A non-ASCII text key changed in one byte. Past its primary weights (an
// accent code) it is what Access might store where the engine's codes are
// not known to be its own: a note, the plain path, the stored key kept byte
// for byte in the copy. In its primary weights, where the codes are
// Access's, it is proven wrong: a fault, and the index is repaired.
TEST(SoundSource, ATextKeyIsProvenWrongOnlyInItsPrimaryWeights) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* what;
    std::function<std::optional<std::size_t>(const TextKeyTrust&)> pick;
    bool proven;
  };
  const Case cases[] = {
      {"the second byte past the primary weights", pastThePrimaryWeights, false},
      {"the last primary weight", inThePrimaryWeights, true},
  };
  for (const Case& c : cases) {
    for (const char* name : kNonAsciiFixtures) {
      SCOPED_TRACE(std::string(name) + ", " + c.what);
      ScratchDir scratch;
      const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
      const std::optional<KeyByte> changed = changeTextKeyByte(source, c.pick);
      ASSERT_TRUE(changed) << "no such non-ASCII text key";
      {
        auto database = Database::open(source);
        std::vector<Fault> notes;
        const std::vector<Fault> faults = checkDatabase(*database, &notes);
        if (c.proven) {
          EXPECT_TRUE(anyContains(faults, "1 entries hold a key their row does not give"))
              << ::testing::PrintToString(texts(faults));
        } else {
          EXPECT_TRUE(faults.empty()) << texts(faults).front();
          EXPECT_TRUE(anyContains(notes, "key not verified: 1 entries")) << ::testing::PrintToString(texts(notes));
        }
      }
      const fs::path copyPath = scratch.path() / "copy.mdb";
      const CompactionReport report = c.proven ? compact(source, copyPath) : compactToItself(source, copyPath);
      EXPECT_EQ(report.repaired(), c.proven);
      auto copy = Database::open(copyPath);
      const std::vector<Fault> faults = checkDatabase(*copy);
      EXPECT_TRUE(faults.empty()) << "the copy carries: " << texts(faults).front();
      EXPECT_EQ(holdsKey(*copy, changed->key), !c.proven) << hexText(changed->key);
    }
  }
}

// Expects no fault in `database`, and the note of one key not verified.
void expectSoundWithOneKeyNotVerified(Database& database) {
  std::vector<Fault> notes;
  const std::vector<Fault> faults = checkDatabase(database, &notes);
  EXPECT_TRUE(faults.empty()) << texts(faults).front();
  EXPECT_TRUE(anyContains(notes, "key not verified: 1 entries")) << ::testing::PrintToString(texts(notes));
}

// One index, two keys changed: one past its primary weights (not proven
// wrong), one in them (proven wrong), so the table is repaired. The repair
// keeps the first key as Access stored it and computes only the second.
TEST(SoundSource, ARepairKeepsEveryStoredKeyNotProvenWrong) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : kNonAsciiFixtures) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    const std::optional<KeyByte> unverified = changeTextKeyByte(source, pastThePrimaryWeights);
    const std::optional<KeyByte> wrong = changeTextKeyByte(source, inThePrimaryWeights);
    ASSERT_TRUE(unverified && wrong) << "no two such non-ASCII text keys";
    ASSERT_EQ(unverified->indexRoot, wrong->indexRoot) << "the keys changed are in two indexes";

    const fs::path copyPath = scratch.path() / "copy.mdb";
    const CompactionReport report = compactToItself(source, copyPath);
    ASSERT_TRUE(report.repaired());
    ASSERT_EQ(report.tables.size(), 1u);
    EXPECT_TRUE(report.tables.front().indexesRebuilt);
    EXPECT_EQ(report.tables.front().keysComputed, 1u);
    auto copy = Database::open(copyPath);
    EXPECT_TRUE(holdsKey(*copy, unverified->key)) << "the stored key was not kept: " << hexText(unverified->key);
    EXPECT_FALSE(holdsKey(*copy, wrong->key)) << "the wrong key was kept: " << hexText(wrong->key);
    expectSoundWithOneKeyNotVerified(*copy);
  }
}

// Rows added to a table (as the repair adds MSysCompactError's row to the
// catalog) leave the keys its indexes store as they are: a key past its
// primary weights that the engine would not give stays.
TEST(SoundSource, RowsAddedToATableLeaveItsStoredKeys) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : kNonAsciiFixtures) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    const std::optional<KeyByte> unverified = changeTextKeyByte(source, pastThePrimaryWeights);
    ASSERT_TRUE(unverified) << "no such non-ASCII text key";
    // A table of the name the file holds takes the rows (none here), its
    // indexes built afresh.
    addTableWithRows(source, std::nullopt, NewTable{unverified->table, {}, kUserTableType, {}}, unverified->table, {});
    auto database = Database::open(source);
    EXPECT_TRUE(holdsKey(*database, unverified->key)) << "the stored key was replaced: " << hexText(unverified->key);
    expectSoundWithOneKeyNotVerified(*database);
  }
}

// A table whose definition counts one row more than it holds, no page lost
// and every index agreeing with the rows: a note, the plain path, and the
// copy counts the rows it holds.
TEST(SoundSource, ARowCountAboveTheRowsWithNothingLostIsANote) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : {"jet3/jk-testV1997.mdb", "jet4/jk-indexTestV2000.mdb", "ace/jk-testV2010.accdb"}) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    std::uint32_t count = 0;
    {
      auto database = Database::open(source);
      const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
      count = definition.rowCount();
      Bytes raised(4);
      writeU32(raised, 0, count + 1);
      overwrite(source, std::uint64_t{definition.page()} * database->format().pageSize +
                            database->format().tdefRowCountOffset, raised);
    }
    {
      auto database = Database::open(source);
      std::vector<Fault> notes;
      const std::vector<Fault> faults = checkDatabase(*database, &notes);
      EXPECT_TRUE(faults.empty()) << texts(faults).front();
      const std::string stale = "row count " + std::to_string(count + 1) + " but " + std::to_string(count) + " rows";
      EXPECT_TRUE(anyContains(notes, stale)) << ::testing::PrintToString(texts(notes));
    }
    const CompactionReport report = compactToItself(source, scratch.path() / "copy.mdb");
    EXPECT_FALSE(report.repaired());
    auto copy = Database::open(scratch.path() / "copy.mdb");
    EXPECT_EQ(copy->definition(*copy->catalog().findTable("Table1")).rowCount(), count);
  }
}

// Rows that already break a unique index (two share a key, as an import
// can leave them): a note, the plain path, and the copy's index is the
// source's, unique and holding both rows' entries.
TEST(SoundSource, DataBreakingAUniqueIndexIsANoteAndTheIndexIsKept) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : {"jet4/jk-indexTestV2000.mdb", "ace/jk-indexTestV2010.accdb"}) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
    ASSERT_EQ(makeSharedKeyUnique(source).size(), 2u) << "no index whose entries share a key";
    std::vector<Fault> sourceNotes;
    {
      auto database = Database::open(source);
      const std::vector<Fault> faults = checkDatabase(*database, &sourceNotes);
      EXPECT_TRUE(faults.empty()) << texts(faults).front();
      EXPECT_TRUE(anyContains(sourceNotes, "a unique index has the same key"))
          << ::testing::PrintToString(texts(sourceNotes));
    }
    const fs::path copyPath = scratch.path() / "copy.mdb";
    const CompactionReport report = compactToItself(source, copyPath);
    EXPECT_FALSE(report.repaired());
    auto copy = Database::open(copyPath);
    std::vector<Fault> notes;
    checkDatabase(*copy, &notes);
    EXPECT_TRUE(anyContains(notes, "a unique index has the same key")) << ::testing::PrintToString(texts(notes));
  }
}

}  // namespace
}  // namespace morvane::jet::testing
