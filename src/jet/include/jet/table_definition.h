#ifndef MORVANE_JET_TABLE_DEFINITION_H
#define MORVANE_JET_TABLE_DEFINITION_H

#include <cstdint>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/column.h"
#include "jet/row_pointer.h"

namespace morvane::jet {

class PageFile;
struct Format;
struct PropertyBlock;

struct IndexColumn {
  std::uint16_t columnNumber = 0;
  bool ascending = true;
};

// A real index: one tree of index pages. Several logical indexes may share it.
struct RealIndex {
  std::vector<IndexColumn> columns;
  RowPointer ownedMap;          // the usage map of its pages
  PageNumber rootPage = 0;
  std::uint8_t flags = 0;       // 0x01 unique, 0x02 ignore nulls, 0x08 required
  std::size_t definitionOffset = 0;  // its block in the joined definition

  bool isUnique() const { return (flags & 0x01) != 0; }
  bool ignoresNulls() const { return (flags & 0x02) != 0; }
};

// A logical index: what the user sees (a name, primary key, foreign key).
struct LogicalIndex {
  std::string name;
  std::uint32_t number = 0;
  std::uint32_t realIndex = 0;          // which RealIndex holds its entries
  std::uint8_t relatedTableType = 0;
  std::int32_t relatedIndex = -1;       // foreign keys: the other table's index, else -1
  PageNumber relatedTable = 0;          // foreign keys: the other table's definition page
  std::uint8_t cascadeUpdates = 0;
  std::uint8_t cascadeDeletes = 0;
  std::uint8_t kind = 0;                // 1 primary key, 2 foreign key, 0 other
  std::size_t definitionOffset = 0;
};

// The usage maps of one long-value (memo, OLE) column: they own its
// long-value pages, which the table's own map does not list.
struct LongValueMaps {
  std::uint16_t columnNumber = 0;
  RowPointer owned;
  RowPointer free;
  std::size_t definitionOffset = 0;  // its entry in the joined definition
};

// A table definition, read: layout in table_definition_format.h.
class TableDefinition {
 public:
  // Requires: `firstPage` is where the catalog says the definition is;
  // `codePage` is the database's (for Jet 3 names).
  // Promises: the decoded definition, or Error when a page of the chain is
  // not a definition page, the chain loops, or a field lies past the end.
  static TableDefinition read(PageFile& file, const Format& format, PageNumber firstPage,
                              std::uint16_t codePage);

  // Requires: the properties of this table (its catalog row's LvProp).
  // Promises: each calculated column's result type set from its ResultType
  // property; columns without one keep their declared type.
  void setCalculatedResultTypes(const std::vector<PropertyBlock>& properties);

  PageNumber page() const { return chain_.front(); }
  // The definition's pages, first to last.
  const std::vector<PageNumber>& chain() const { return chain_; }
  // The joined definition's length in bytes, as stored.
  std::size_t storedSize() const { return storedSize_; }
  // Requires: `file` the file the definition was read from.
  // Promises: the joined definition as stored (layout in
  // table_definition_format.h), read again from its pages: a definition
  // holds only what it decoded, for a database of many tables keeps one for
  // each; Error when a page of its chain is no longer a definition page.
  Bytes readStored(PageFile& file) const;

  std::uint32_t rowCount() const { return rowCount_; }
  std::uint32_t autoNumberSeed() const { return autoNumberSeed_; }
  std::uint8_t tableType() const { return tableType_; }
  std::uint16_t maxColumns() const { return maxColumns_; }
  std::uint16_t varColumns() const { return varColumns_; }

  // Live columns in column-number order.
  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<RealIndex>& realIndexes() const { return realIndexes_; }
  const std::vector<LogicalIndex>& logicalIndexes() const { return logicalIndexes_; }
  RowPointer ownedMap() const { return ownedMap_; }
  RowPointer freeMap() const { return freeMap_; }
  const std::vector<LongValueMaps>& longValueMaps() const { return longValueMaps_; }

 private:
  std::vector<PageNumber> chain_;
  std::size_t storedSize_ = 0;
  std::uint32_t rowCount_ = 0;
  std::uint32_t autoNumberSeed_ = 0;
  std::uint8_t tableType_ = 0;
  std::uint16_t maxColumns_ = 0;
  std::uint16_t varColumns_ = 0;
  std::vector<Column> columns_;
  std::vector<RealIndex> realIndexes_;
  std::vector<LogicalIndex> logicalIndexes_;
  RowPointer ownedMap_;
  RowPointer freeMap_;
  std::vector<LongValueMaps> longValueMaps_;
};

}  // namespace morvane::jet

#endif
