#ifndef MORVANE_JET_TABLE_DEFINITION_BUILDER_H
#define MORVANE_JET_TABLE_DEFINITION_BUILDER_H

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "jet/table_definition.h"
#include "storage/table_definition_format.h"

namespace morvane::jet {

// What a table definition holds: the fields TableDefinition reads, given
// rather than read. Columns, indexes and long-value maps are written in the
// order given (columns as stored: by number).
struct TableLayout {
  std::uint8_t tableType = kUserTableType;
  std::uint32_t rowCount = 0;
  std::uint32_t autoNumberSeed = 0;
  std::uint16_t maxColumns = 0;  // columns a row holds, deleted ones included
  std::uint16_t varColumns = 0;  // variable-length slots, deleted ones included
  std::vector<Column> columns;
  std::vector<RealIndex> realIndexes;
  std::vector<LogicalIndex> logicalIndexes;
  RowPointer ownedMap;
  RowPointer freeMap;
  std::vector<LongValueMaps> longValueMaps;
};

// Requires: `columns` each with a name, type code and, for text, its length
// in bytes and sort order (Jet 3: a sort order on every column, the
// database's); no two with the same name.
// Promises: the columns laid out for a new table: numbered and given ids in
// the order given, fixed-length columns at consecutive offsets of the row's
// fixed part, variable-length ones in consecutive slots, flags set (fixed
// length, updatable). (Access packs the fixed part in an order of its own;
// any order the offsets are consistent with reads the same.) Returns the
// layout of a table of those columns, with no row, no index, and no maps yet.
TableLayout newTableLayout(std::uint8_t tableType, std::vector<Column> columns);

// Writes table definitions (layout in table_definition_format.h): the builder
// beside TableDefinition::read. What the format leaves unknown, Access fills
// with constants (written as Access writes them) or with leftovers of its
// memory (written as zeros): the row-count statistics of each index are
// the table's row count.
class TableDefinitionBuilder {
 public:
  // Requires: `format` outlives the builder; `codePage` the database's (the
  // one Jet 3 names are written in).
  TableDefinitionBuilder(const Format& format, std::uint16_t codePage);
  TableDefinitionBuilder(const TableDefinitionBuilder&) = delete;
  TableDefinitionBuilder& operator=(const TableDefinitionBuilder&) = delete;

  // Promises: the joined definition (first page's header included, next
  // page 0), exactly as long as its fields; Error when a name cannot be
  // written in the database's code page or a count exceeds what the format
  // stores.
  Bytes build(const TableLayout& layout) const;

  // Promises: how many pages the definition takes.
  std::size_t pagesNeeded(const Bytes& joined) const;

  // Requires: `joined` from build(); `chain` holds pagesNeeded(joined) page
  // numbers, the definition's first page first.
  // Promises: the definition's pages, each linked to the next, the rest of
  // each page zero.
  std::vector<Bytes> paginate(const Bytes& joined, const std::vector<PageNumber>& chain) const;

 private:
  // Each promises its part of the definition (table_definition_format.h)
  // appended to `out`, or, for the header, the header alone.
  Bytes header(const TableLayout& layout) const;
  void appendColumnBlock(Bytes& out, const Column& column) const;
  void appendName(Bytes& out, const std::string& name) const;
  void appendRealIndexBlock(Bytes& out, const RealIndex& index) const;
  void appendLogicalIndexBlock(Bytes& out, const LogicalIndex& index) const;

  const Format& format_;
  std::uint16_t codePage_;
};

// Requires: `joined` a joined definition holding page `index` of its chain
// (the last page's bytes may stop short); `head` begins with the eight-byte
// head that page is to have.
// Promises: that page of the chain: `head`'s eight bytes, then its part of
// the joined definition, the rest zero. Its next-page field is `head`'s.
Bytes definitionPage(ByteView head, ByteView joined, std::size_t index, std::uint32_t pageSize);

}  // namespace morvane::jet

#endif
