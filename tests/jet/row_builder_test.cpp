// Rows and fields built by the engine against the rows Access wrote: every
// row of every table of every Jet fixture is taken apart and built again.

#include "storage/row_builder.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/long_value.h"
#include "jet/row_cursor.h"
#include "storage/header.h"

namespace morvane::jet {
namespace {

std::string hex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A table whose columns were all added when it was made: its rows hold
// nothing the definition no longer describes (bytes of deleted columns).
bool hasNoDeletedColumns(const TableDefinition& definition) {
  const auto& columns = definition.columns();
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].number != i) return false;
  return columns.size() == definition.maxColumns();
}

// Access leaves whatever was there in the bytes of a null fixed column; a
// built row has zeros.
Bytes withNullFixedColumnsZeroed(const Format& format, const TableDefinition& definition,
                                 const std::vector<RowField>& fields, ByteView row) {
  Bytes out(row.begin(), row.end());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Column& column = definition.columns()[i];
    if (!column.isFixedLength() || !fields[i].isNull) continue;
    const std::size_t at = format.rowColumnCountSize + column.fixedOffset;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), fixedSizeOf(column.type()).value_or(column.length), 0);
  }
  return out;
}

TEST(RowBuilder, RebuildsEveryFixtureRowAsAccessWroteIt) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : testing::jetFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    const Format& format = database->format();
    const std::uint16_t codePage = database->header().codePage();
    const FieldEncoder encoder(format, codePage);
    LongValueReader longValues(database->file(), format);
    for (const CatalogEntry* table : database->tables(true)) {
      SCOPED_TRACE(table->name);
      const TableDefinition& definition = database->definition(*table);
      const RowBuilder builder(format, definition);
      RowCursor cursor(database->file(), format, definition, codePage);
      Value decodedInto;
      while (cursor.next()) {
        const std::vector<RowField> fields = cursor.fields();
        const Bytes rebuilt = builder.build(fields);
        ASSERT_EQ(cursor.reader().decode(rebuilt), cursor.values())
            << "row at page " << cursor.position().page << " row " << int{cursor.position().row};
        // Access updates rows in place and may leave slack after a value
        // that shrank; a built row has none. A row without slack is built
        // byte for byte as Access wrote it.
        const bool fullRow = std::all_of(fields.begin(), fields.end(), [](const RowField& f) { return f.present; });
        if (hasNoDeletedColumns(definition) && fullRow) {
          const Bytes original = withNullFixedColumnsZeroed(format, definition, fields, cursor.bytes());
          EXPECT_LE(rebuilt.size(), original.size());
          if (rebuilt.size() == original.size()) {
            EXPECT_EQ(hex(rebuilt), hex(original))
                << "row at page " << cursor.position().page << " row " << int{cursor.position().row};
          }
        }

        for (std::size_t i = 0; i < fields.size(); ++i) {
          const Column& column = definition.columns()[i];
          if (!fields[i].present || fields[i].isNull || column.type() == ColumnType::Boolean) continue;
          SCOPED_TRACE(column.name);
          const Value value = cursor.reader().decodeField(column, fields[i]);
          // Decoded into the value the column before held (of any type),
          // the same value.
          cursor.reader().decodeFieldInto(column, fields[i], decodedInto);
          EXPECT_EQ(decodedInto, value);
          if (column.isLongValue()) {
            // Access stores some memo texts compressed and others, as
            // compressible, not; either form reads back the same.
            const Bytes data = encoder.encodeLongValueData(column, value);
            const Bytes stored = longValues.read(fields[i].bytes);
            const Bytes inlineField = inlineLongValue(data);
            RowField rebuiltField = fields[i];
            rebuiltField.bytes = inlineField;
            EXPECT_EQ(cursor.reader().decodeField(column, rebuiltField), value);
            if (column.type() == ColumnType::Ole) {
              EXPECT_EQ(hex(data), hex(stored));
            }
          } else if (column.type() == ColumnType::Text || column.isFixedLength()) {
            EXPECT_EQ(hex(encoder.encode(column, value)), hex(fields[i].bytes));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvane::jet
