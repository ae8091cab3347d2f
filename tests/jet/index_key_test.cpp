// Index keys computed from row values: byte for byte what Jet stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "fixtures.h"
#include "read/forwarded_row.h"
#include "storage/index_entry_builder.h"
#include "storage/index_key.h"
#include "storage/index_tree.h"
#include "jet_test_support.h"
#include "jet/row_cursor.h"
#include "base/text_sort_order.h"
#include "jet/value_text.h"
#include "storage/header.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;

std::string rowText(const std::vector<Value>& values) {
  std::string text;
  for (const Value& value : values) text += (text.empty() ? "" : " | ") + valueText(value);
  return text;
}

// The values of the row an index entry points at, read through its
// forwarding stub when the row has moved.
std::vector<Value> rowAt(Database& database, const RowReader& reader, RowPointer pointer) {
  // The row is looked up by the slot number followForwards gives back, not by the pointer's own: a
  // moved row lies elsewhere, under a number of its own.
  auto [at, page] = followForwards(database.file(), database.format(), pointer);
  return reader.decode(page->bytes(page->slot(at.row)));
}

// ACE adds column types whose keys are not encoded (types ACE itself leaves
// unnamed); the encoder refuses them as unsupported, and an ACE index it
// refuses is left out of the walks. Jet 3 and Jet 4 indexes are all walked.
bool isAceIndexWithoutKeyEncoding(Database& database, const TableDefinition& definition, const RealIndex& index) {
  if (!isAce(database.format())) return false;
  try {
    IndexKeyEncoder(database.format(), definition, index);
    return false;
  } catch (const Error& error) {
    // An error of another kind answers false, so the index is still walked and the visitor meets
    // the same error where it counts as a failure.
    return error.kind() == ErrorKind::Unsupported;
  }
}

// Calls `visit` with every real index of every table (system tables too) of
// every fixture the engine reads, and where it is.
void forEveryFixtureIndex(
    const std::function<void(const std::string&, Database&, const TableDefinition&, const RealIndex&)>& visit) {
  for (const auto& path : testing::readableFixtures()) {
    const std::string fixture = path.parent_path().filename().string() + "/" + path.filename().string();
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      const TableDefinition& definition = database->definition(*table);
      for (std::size_t i = 0; i < definition.realIndexes().size(); ++i)
        if (!isAceIndexWithoutKeyEncoding(*database, definition, definition.realIndexes()[i]))
          visit(fixture + " table " + table->name + " index " + std::to_string(i), *database, definition,
              definition.realIndexes()[i]);
    }
  }
}

// For every index of every fixture, the key computed from the row each leaf
// entry points at is the key stored in the entry.
TEST(IndexKey, MatchesEveryStoredKeyOfEveryFixture) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t keysCompared = 0;
  std::set<std::string> typesSeen;
  bool sawDescending = false;
  forEveryFixtureIndex([&](const std::string& where, Database& database, const TableDefinition& definition,
                           const RealIndex& index) {
    std::unique_ptr<IndexKeyEncoder> encoder;
    try {
      encoder = std::make_unique<IndexKeyEncoder>(database.format(), definition, index);
    } catch (const Error& error) {
      ADD_FAILURE() << where << ": " << error.what();
      return;
    }
    for (const IndexColumn& indexColumn : index.columns) {
      sawDescending |= !indexColumn.ascending;
      for (const Column& column : definition.columns())
        if (column.number == indexColumn.columnNumber) typesSeen.insert(columnTypeName(column.typeCode));
    }
    LongValueReader longValues(database.file(), database.format());
    RowReader reader(database.format(), definition, database.header().codePage(), longValues);
    const IndexTree tree = IndexTree::read(database.file(), database.format(), index.rootPage);
    std::size_t mismatches = 0;
    for (const IndexEntry& entry : tree.entries()) {
      const std::vector<Value> values = rowAt(database, reader, entry.row);
      const Bytes computed = encoder->encode(values);
      ++keysCompared;
      // The count goes up only for keys that differ, and is kept per index: with five of them,
      // three are printed in full and the line after the loop adds that 5 keys differ in all.
      if (computed != entry.key && ++mismatches <= 3) {
        ADD_FAILURE() << where << " row " << entry.row.page << ":" << int(entry.row.row) << "\n  values   "
                      << rowText(values) << "\n  stored   " << hexText(entry.key) << "\n  computed "
                      << hexText(computed);
      }
    }
    if (mismatches > 3) ADD_FAILURE() << where << ": " << mismatches << " keys differ in all";
  });
  // The walk would pass if it visited nothing, so the totals are checked too: enough keys, each
  // listed column type met at least once, and a descending column.
  EXPECT_GT(keysCompared, 10000u);
  // Numeric and memo keys, which no fixture indexes, are among the cases below.
  for (const char* type :
       {"byte", "integer", "long", "currency", "single", "double", "datetime", "boolean", "guid", "text", "binary"})
    EXPECT_TRUE(typesSeen.contains(type)) << "no index of a " << type << " column among the fixtures";
  EXPECT_TRUE(sawDescending);
}

// Lets expected keys be written in groups: "7f 7fffffff" becomes "7f7fffffff", the form hexText
// gives.
std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// One column of a hand-made index, with the row's value for it.
struct KeyPart {
  const char* column;
  bool ascending;
  Value value;
};

// The key of a row holding `parts`' values (every other column null) in an
// index of `parts`' columns over a fixture table.
Bytes keyFor(Database& database, const std::string& table, const std::vector<KeyPart>& parts) {
  const TableDefinition& definition = database.definition(*database.catalog().findTable(table));
  RealIndex index;
  // The encoder takes a whole row, one value per column in the order of columns(); those no part
  // sets stay null.
  std::vector<Value> values(definition.columns().size());
  for (const KeyPart& part : parts) {
    const auto& columns = definition.columns();
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const Column& c) { return c.name == part.column; });
    if (column == columns.end()) throw Error(ErrorKind::InvalidRequest, std::string("no column ") + part.column);
    // The index gets the column's number but the value goes in at the column's position, two
    // addresses that must not be mixed up.
    index.columns.push_back(IndexColumn{column->number, part.ascending});
    values[static_cast<std::size_t>(column - columns.begin())] = part.value;
  }
  return IndexKeyEncoder(database.format(), definition, index).encode(values);
}

// low fills the last of the four words, the least significant: 1 gives a 16-byte number ending in
// 01 in the expected keys below.
Decimal decimal(bool negative, std::uint32_t low) { return Decimal{negative, {0, 0, 0, low}, 0}; }

Guid guid() {
  // Stored little-endian in its first three fields: {00112233-4455-6677-8899-aabbccddeeff}.
  return Guid{{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
}

// What the fixtures' indexes lack: nulls and descending columns of most
// types, negative numbers, numeric and memo columns, multi-column keys.
TEST(IndexKey, HandMadeCases) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;
    std::vector<KeyPart> parts;
    // The key in hex. Its first byte is a flag, 7f for an ascending column and 80 for a descending
    // one; a null is a lone 00 or ff with no value bytes after it.
    const char* expected;
  };
  // Integers are stored big-endian with the sign bit flipped, so that comparing bytes orders
  // negatives first: -1 is ffffffff, which becomes 7fffffff. Descending inverts every bit after
  // that, giving 80000000. The currency -0.0001 is -1 in units of a ten-thousandth and goes the
  // same way in eight bytes. The byte column has no sign bit to flip, so 5 is 05 and, descending,
  // fa.
  const bool asc = true, desc = false;
  // A double or date has its sign bit set when positive and all its bits inverted when negative:
  // -1.5 is bff8000000000000 and becomes 4007ffffffffffff, while 2 becomes c000000000000000 and,
  // descending, 3fffffffffffffff. Text "a" is 4a 01 00; descending inverts these to b5 fe ff and
  // then adds a 00 that is not inverted. A GUID is written in the order it is printed, in two
  // halves of eight bytes, with 09 after the first and 08 after the second; descending inverts the
  // halves and the 08 but leaves the 09.
  const std::vector<Case> cases = {
      {"null ascending", "jet4/jk-testV2000.mdb", "Table1", {{"E", asc, {}}}, "00"},
      {"null descending", "jet4/jk-testV2000.mdb", "Table1", {{"E", desc, {}}}, "ff"},
      {"long -1", "jet4/jk-testV2000.mdb", "Table1", {{"E", asc, std::int64_t{-1}}}, "7f 7fffffff"},
      {"long -1 descending", "jet4/jk-testV2000.mdb", "Table1", {{"E", desc, std::int64_t{-1}}}, "80 80000000"},
      {"long 1 descending", "jet4/jk-testV2000.mdb", "Table1", {{"E", desc, std::int64_t{1}}}, "80 7ffffffe"},
      {"integer -2", "jet4/jk-testV2000.mdb", "Table1", {{"D", asc, std::int64_t{-2}}}, "7f 7ffe"},
      {"byte descending", "jet4/jk-testV2000.mdb", "Table1", {{"C", desc, std::int64_t{5}}}, "80 fa"},
      {"currency -0.0001", "jet4/jk-testV2000.mdb", "Table1", {{"H", asc, Currency{-1}}}, "7f 7fffffffffffffff"},
      {"double -1.5", "jet4/jk-testV2000.mdb", "Table1", {{"F", asc, -1.5}}, "7f 4007ffffffffffff"},
      {"double -1.5 descending", "jet4/jk-testV2000.mdb", "Table1", {{"F", desc, -1.5}}, "80 bff8000000000000"},
      {"double 2 descending", "jet4/jk-testV2000.mdb", "Table1", {{"F", desc, 2.0}}, "80 3fffffffffffffff"},
      {"date before 1899-12-30", "jet4/jk-testV2000.mdb", "Table1", {{"G", asc, DateTime{-1.0}}},
       "7f 400fffffffffffff"},
      {"boolean true", "jet4/jk-testV2000.mdb", "Table1", {{"I", asc, true}}, "7f 00"},
      {"boolean false", "jet4/jk-testV2000.mdb", "Table1", {{"I", asc, false}}, "7f ff"},
      {"boolean true descending", "jet4/jk-testV2000.mdb", "Table1", {{"I", desc, true}}, "80 ff"},
      {"boolean false descending", "jet4/jk-testV2000.mdb", "Table1", {{"I", desc, false}}, "80 00"},
      {"text descending", "jet4/jk-testV2000.mdb", "Table1", {{"A", desc, std::string("a")}}, "80 b5 fe ff 00"},
      {"text trailing spaces dropped", "jet4/jk-testV2000.mdb", "Table1", {{"A", asc, std::string("a  ")}},
       "7f 4a 01 00"},
      {"long then null text descending", "jet4/jk-testV2000.mdb", "Table1",
       {{"E", asc, std::int64_t{1}}, {"A", desc, {}}}, "7f 80000001 ff"},
      {"GUID", "jet4/jk-testV2000.mdb", "Table4", {{"data", asc, guid()}},
       "7f 0011223344556677 09 8899aabbccddeeff 08"},
      {"GUID descending", "jet4/jk-testV2000.mdb", "Table4", {{"data", desc, guid()}},
       "80 ffeeddccbbaa9988 09 7766554433221100 f7"},
      // Numeric keys keep Jet's own order: positive first byte FF, negative
      // 00, whatever the direction.
      {"numeric 1", "jet4/jk-fixedNumericTestV2000.mdb", "test", {{"col2", asc, decimal(false, 1)}},
       "7f ff 000000000000000000000000000000 01"},
      {"numeric -1", "jet4/jk-fixedNumericTestV2000.mdb", "test", {{"col2", asc, decimal(true, 1)}},
       "7f 00 ffffffffffffffffffffffffffffff fe"},
      {"numeric 1 descending", "jet4/jk-fixedNumericTestV2000.mdb", "test", {{"col2", desc, decimal(false, 1)}},
       "80 ff ffffffffffffffffffffffffffffff fe"},
      {"numeric -1 descending", "jet4/jk-fixedNumericTestV2000.mdb", "test", {{"col2", desc, decimal(true, 1)}},
       "80 00 000000000000000000000000000000 01"},
      {"memo", "jet4/jk-fixedNumericTestV2000.mdb", "test", {{"col1", asc, std::string("a")}}, "7f 4a 01 00"},
      {"Jet 3 text descending", "jet3/jk-testV1997.mdb", "Table1", {{"A", desc, std::string("a\xC3\xA4")}},
       "80 9f9f fd9f"},
      {"Jet 3 long", "jet3/jk-testV1997.mdb", "Table1", {{"E", asc, std::int64_t{-1}}}, "7f 7fffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto database = Database::open(fixturesDir() / c.fixture);
    EXPECT_EQ(hexText(keyFor(*database, c.table, c.parts)), withoutSpaces(c.expected));
  }
}

// A memo is keyed on its first 255 characters, as a text column is.
TEST(IndexKey, MemoKeysStopAt255Characters) {
  MORVANE_REQUIRE_FIXTURES();
  auto database = Database::open(fixturesDir() / "jet4/jk-fixedNumericTestV2000.mdb");
  auto memoKey = [&](std::size_t length) {
    return keyFor(*database, "test", {{"col1", true, std::string(length, 'b')}});
  };
  EXPECT_EQ(memoKey(300), memoKey(255));
  // Together with the line above this fixes the cut: the 255th character still counts and the
  // 256th does not.
  EXPECT_NE(memoKey(255), memoKey(254));
}

// A text is keyed on its first 255 characters, trailing spaces then
// dropped; what lies past the cut (accents included) changes nothing.
TEST(IndexKey, TextKeysCutAt255CharactersThenDropTrailingSpaces) {
  const std::string a250(250, 'a');
  struct Case {
    std::string text;
    std::string sameKeyAs;
  };
  // The second case depends on the order of steps: cutting 250 letters, ten spaces and a b to 255
  // characters leaves five trailing spaces, which then go. Dropping spaces first would find none
  // at the end, because of the b, and the key would keep them. In the last two the 255 letters
  // fill the key, so the accented letter after them leaves no trace.
  const Case cases[] = {
      {"abc   ", "abc"},
      {a250 + std::string(10, ' ') + "b", a250},
      {a250 + "aaaaa\xC3\xA4", a250 + "aaaaa"},
      {a250 + "aaaaa" + std::string(3, ' ') + "\xC3\xA4", a250 + "aaaaa"},
  };
  for (TextSortOrder order : {TextSortOrder::General, TextSortOrder::GeneralLegacy, TextSortOrder::General97})
    for (bool ascending : {true, false})
      for (const Case& c : cases) {
        SCOPED_TRACE(c.sameKeyAs.size());
        Bytes key, expected;
        const TextKeyTrust trust = appendTextKey(order, c.text, ascending, key);
        const TextKeyTrust expectedTrust = appendTextKey(order, c.sameKeyAs, ascending, expected);
        EXPECT_EQ(hexText(key), hexText(expected));
        // Trust covers what was keyed: an accented letter past the cut must not make the key less
        // than exact.
        EXPECT_TRUE(trust.exact);
        EXPECT_EQ(trust.verifiedEnd, expectedTrust.verifiedEnd);
      }
}

// The Jet 4 General collation as Access 2010 and later write it, which no
// fixture uses: other codes than the older General's, the same layout.
TEST(IndexKey, GeneralOfAccess2010) {
  const std::string aUmlaut = "\xC3\xA4";
  struct Case {
    TextSortOrder order;
    bool ascending;
    const char* expected;
  };
  // appendTextKey writes no flag byte, so the keys start with the primary weight, 0e02 in the
  // newer order and 4a in the older. Then come 01 to end the weights, the accent code 13 and a
  // closing 00. Descending inverts all of these, 0e02 01 13 00 to f1fd fe ec ff, and appends a 00
  // as it stands.
  for (const Case& c : {Case{TextSortOrder::General, true, "0e02 01 13 00"},
                        Case{TextSortOrder::General, false, "f1fd fe ec ff 00"},
                        Case{TextSortOrder::GeneralLegacy, true, "4a 01 13 00"}}) {
    Bytes key;
    appendTextKey(c.order, aUmlaut, c.ascending, key);
    EXPECT_EQ(hexText(key), withoutSpaces(c.expected));
  }
}

// A stored key against the computed one: where they first differ decides
// whether the stored key is proven wrong or only not verified.
TEST(IndexKey, AStoredKeyIsProvenWrongOnlyWhereTheEncodingIsExact) {
  const std::string aUmlaut = "a\xC3\xA4";  // General: 7f 4a4a 01 0213 00
  struct Case {
    const char* what;
    TextSortOrder order;
    std::string text;
    std::size_t at;  // the byte of the computed key changed (past its end: one added)
    KeyAgreement expected;
  };
  // By the bytes noted for the accented text, offsets 1 and 2 are weights, 3 is the 01 mark, 4 and
  // 5 are accent codes and 6 is the closing 00. A change at 5 is therefore not proven wrong, 7 is
  // the key's length and adds a byte, and 99 is past that and leaves the key alone. ASCII text is
  // exact to its end, so even a change behind its weights proves the key wrong. A character the
  // table lacks leaves the key unverified even at offset 1.
  const Case cases[] = {
      {"the same key", TextSortOrder::GeneralLegacy, aUmlaut, 99, KeyAgreement::Same},
      {"ASCII text, past its primary weights", TextSortOrder::GeneralLegacy, "ab", 4, KeyAgreement::Differs},
      {"the start flag", TextSortOrder::GeneralLegacy, aUmlaut, 0, KeyAgreement::Differs},
      {"a primary weight", TextSortOrder::GeneralLegacy, aUmlaut, 2, KeyAgreement::Differs},
      {"the mark ending the primary weights", TextSortOrder::GeneralLegacy, aUmlaut, 3, KeyAgreement::Differs},
      {"an accent code", TextSortOrder::GeneralLegacy, aUmlaut, 5, KeyAgreement::NotVerified},
      {"a byte added at the end", TextSortOrder::GeneralLegacy, aUmlaut, 7, KeyAgreement::NotVerified},
      {"General97: a primary weight", TextSortOrder::General97, aUmlaut, 1, KeyAgreement::Differs},
      {"General97: an accent nibble", TextSortOrder::General97, aUmlaut, 4, KeyAgreement::NotVerified},
      {"General97: a character the table lacks", TextSortOrder::General97, "a\xE4\xB8\x80", 1,
       KeyAgreement::NotVerified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is put in by hand because appendTextKey adds only the text's own bytes.
    Bytes computed{0x7F};
    KeyTrust trust;
    trust.parts.push_back({0, appendTextKey(c.order, c.text, true, computed)});
    trust.parts.back().end = computed.size();
    Bytes stored = computed;
    // Flipping a bit always yields a different byte, whatever the computed one is; an offset past
    // the length matches neither branch.
    if (c.at < stored.size())
      stored[c.at] ^= 0x01;
    else if (c.at == stored.size())
      stored.push_back(0x05);
    EXPECT_EQ(compareStoredKey(stored, computed, trust), c.expected) << hexText(computed);
  }
}

TEST(IndexKey, ErrorsNameWhatHasNoEncoding) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    std::uint16_t sortOrder;
    std::uint8_t version;
    const char* named;
  };
  for (const Case& c : {Case{1036, 0, "sort order 1036 version 0"}, Case{1033, 2, "sort order 1033 version 2"},
                        Case{0, 0, "sort order 0 version 0"}}) {
    Column column;
    column.name = "Name";
    column.typeCode = static_cast<std::uint8_t>(ColumnType::Text);
    column.sortOrder = c.sortOrder;
    column.sortOrderVersion = c.version;
    try {
      textSortOrderOf(formatOf(Version::Jet4), column);
      ADD_FAILURE() << c.named << " accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
      EXPECT_EQ(error.kind(), ErrorKind::Unsupported) << error.what();
    }
  }

  auto database = Database::open(fixturesDir() / "jet4/jk-test2V2000.mdb");
  try {
    // The value passed is null, so it is the column's type that is refused and not anything in the
    // row.
    keyFor(*database, "MSP_PROJECTS", {{"RESERVED_BINARY_DATA", true, {}}});
    ADD_FAILURE() << "an OLE column accepted";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("RESERVED_BINARY_DATA\" is of type ole"), std::string::npos)
        << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::Unsupported);
  }
}

// Gives key, page and row, such as "7f80000001 at 4:3"; the expected lists of a later test are
// written in this form.
std::string entryText(const IndexEntry& entry) {
  return hexText(entry.key) + " at " + std::to_string(entry.row.page) + ":" + std::to_string(entry.row.row);
}

// Every real index of every fixture, rebuilt from its table's rows, equals
// the entry list its tree holds: the same keys, rows and order, and no entry
// for an all-null row where the index ignores nulls.
TEST(IndexEntryBuilder, RebuildsEveryStoredEntryListOfEveryFixture) {
  MORVANE_REQUIRE_FIXTURES();
  bool sawIgnoredNull = false;
  forEveryFixtureIndex([&](const std::string& where, Database& database, const TableDefinition& definition,
                           const RealIndex& index) {
    SCOPED_TRACE(where);
    IndexEntryBuilder builder(database.format(), definition, index);
    std::size_t rows = 0;
    auto cursor = database.rows(definition);
    for (; cursor->next(); ++rows) builder.add(cursor->values(), cursor->position());
    const std::vector<IndexEntry> built = builder.finish();
    const IndexTree tree = IndexTree::read(database.file(), database.format(), index.rootPage);
    const std::vector<IndexEntry>& stored = tree.entries();
    // Fewer entries than rows means the builder left some out; at least one index has to show
    // this, or the rule on ignored nulls would go untested.
    sawIgnoredNull |= built.size() < rows;
    // Equal sizes must be settled before the loop indexes both lists. A failed ASSERT leaves only
    // the lambda, so the other indexes are still checked.
    ASSERT_EQ(built.size(), stored.size());
    for (std::size_t e = 0; e < built.size(); ++e) {
      ASSERT_TRUE(built[e].key == stored[e].key && built[e].row == stored[e].row)
          << "entry " << e << ": built " << entryText(built[e]) << ", stored " << entryText(stored[e]);
    }
  });
  EXPECT_TRUE(sawIgnoredNull) << "no fixture index leaves out an all-null row";
}

TEST(IndexEntryBuilder, OrdersKeysThenRowsAndChecksUniqueness) {
  MORVANE_REQUIRE_FIXTURES();
  auto database = Database::open(fixturesDir() / "jet4/jk-testV2000.mdb");
  const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
  const auto& columns = definition.columns();
  const std::size_t longColumn = static_cast<std::size_t>(
      std::find_if(columns.begin(), columns.end(), [](const Column& c) { return c.name == "E"; }) -
      columns.begin());
  auto rowWith = [&](Value value) {
    std::vector<Value> values(columns.size());
    values[longColumn] = std::move(value);
    return values;
  };
  struct Row {
    Value value;
    RowPointer at;
  };
  struct Case {
    const char* what;
    // In these cases 0x01 makes the index unique and 0x02 makes it ignore nulls.
    std::uint8_t flags;
    std::vector<Row> rows;
    std::vector<std::string> expected;  // entries, or the error's telling part
  };
  const Value none;
  const Value one = std::int64_t{1}, two = std::int64_t{2};
  // In the first case the rows arrive out of order: null sorts first as 00, the two rows holding 1
  // share a key and are ordered by page, 4:3 before 5:0, and 2 comes last. Two nulls in a unique
  // index do not clash, though both have the key 00; the value 1 twice does, even with another row
  // between them.
  const std::vector<Case> cases = {
      {"keys, then rows", 0, {{two, {5, 1}}, {one, {5, 0}}, {one, {4, 3}}, {none, {6, 0}}},
       {"00 at 6:0", "7f80000001 at 4:3", "7f80000001 at 5:0", "7f80000002 at 5:1"}},
      {"ignoring nulls", 0x02, {{none, {5, 0}}, {two, {5, 1}}}, {"7f80000002 at 5:1"}},
      {"unique with nulls", 0x01, {{none, {5, 0}}, {none, {5, 1}}, {one, {5, 2}}},
       {"00 at 5:0", "00 at 5:1", "7f80000001 at 5:2"}},
      {"unique violated", 0x01, {{one, {5, 0}}, {two, {5, 1}}, {one, {7, 2}}},
       {"error: same key (7f80000001) for row 0 of page 5 and row 2 of page 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealIndex index;
    index.flags = c.flags;
    index.columns.push_back(IndexColumn{columns[longColumn].number, true});
    IndexEntryBuilder builder(database->format(), definition, index);
    for (const Row& row : c.rows) builder.add(rowWith(row.value), row.at);
    std::vector<std::string> got;
    try {
      // Only finish is in the try, so a repeated key has to come to light there, once all rows are
      // in, and not in add.
      for (const IndexEntry& entry : builder.finish()) got.push_back(entryText(entry));
    } catch (const Error& error) {
      const std::string message = error.what();
      const std::size_t telling = message.find("same key");
      // Keeps the message from "same key" on, so its opening words are left free; an error without
      // that phrase is kept whole and shows up in the mismatch.
      got.push_back("error: " + (telling == std::string::npos ? message : message.substr(telling)));
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The integer codec a compaction uses to map the ids inside stored keys: it
// reads back what the encoder writes, sign and direction included.
TEST(IndexKey, IntegersReadBackFromTheirKeyBytes) {
  struct Case {
    std::int64_t value;
    std::size_t size;
    bool ascending;
    const char* bytes;
  };
  // Worked through: 5 in one byte is 05, and flipping the sign bit gives 85; -128 is 80, becomes
  // 00 and, descending, ff. 2 to the power 40 in eight bytes only gains the leading 80. Here a
  // one-byte integer is signed, unlike a byte column's key, where 5 descending is fa. The last two
  // cases are the ends of the four-byte range, which map to ffffffff and 00000000.
  const std::vector<Case> cases = {
      {-1, 4, true, "7fffffff"},          {-1, 4, false, "80000000"},
      {1, 4, false, "7ffffffe"},          {-2, 2, true, "7ffe"},
      {5, 1, true, "85"},                 {-128, 1, false, "ff"},
      {std::int64_t{1} << 40, 8, true, "8000010000000000"},
      {-(std::int64_t{1} << 62), 8, false, "bfffffffffffffff"},
      {2147483647, 4, true, "ffffffff"},  {-2147483648LL, 4, true, "00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + (c.ascending ? " ascending" : " descending"));
    // The length of the buffer sets the width of the integer, as putKeyInteger is given no size.
    Bytes key(c.size);
    putKeyInteger(key, c.value, c.ascending);
    EXPECT_EQ(hexText(key), c.bytes);
    // The bytes hold no flag, so the reader must be told the same direction the writer used.
    EXPECT_EQ(keyInteger(key, c.ascending), c.value);
  }
}

}  // namespace
}  // namespace morvane::jet
