#ifndef MORVANE_JET_CATALOG_H
#define MORVANE_JET_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/row_pointer.h"
#include "jet/table_definition.h"

namespace morvane::jet {

class PageFile;
struct Format;

// The catalog's own definition is always on page 2.
inline constexpr PageNumber kCatalogPage = 2;
inline constexpr const char* kCatalogName = "MSysObjects";

// Object types in MSysObjects.Type.
enum class ObjectType { Table = 1, Database = 2, Container = 3, LinkedOdbcTable = 4, Query = 5, LinkedTable = 6 };

// One row of MSysObjects: a table, query, relationship, container...
struct CatalogEntry {
  std::int32_t id = 0;  // for a local table, the page of its definition
  std::int32_t parentId = 0;
  std::string name;
  std::int32_t type = 0;
  std::uint32_t flags = 0;
  RowPointer row;  // where the catalog row is listed
  Bytes properties;  // tables: the LvProp blob (properties.h), empty when none

  // The type without the high bits some entries carry.
  int objectType() const { return type & 0x7F; }
  bool isTable() const { return objectType() == static_cast<int>(ObjectType::Table); }
  // System objects carry flag 0x80000000 or 0x00000002 (the MSys* tables).
  bool isSystem() const { return (flags & 0x80000002u) != 0; }
  PageNumber definitionPage() const { return static_cast<PageNumber>(id) & 0x00FFFFFF; }
};

// MSysObjects, read in physical order.
class Catalog {
 public:
  // Promises: every live catalog row, or Error (NotJet, kUnrecognizedFormat)
  // when page 2 does not hold a catalog (a file that only looks like Jet), or
  // Error when a catalog row is damaged. For a file cut short (`cutShort`),
  // the rows on the catalog's pages that lie past its end, and rows that
  // cannot be read (one forwarded past the end, say), are lost, the others
  // read.
  static Catalog read(PageFile& file, const Format& format, std::uint16_t codePage, bool cutShort = false);

  const TableDefinition& definition() const { return definition_; }
  const std::vector<CatalogEntry>& entries() const { return entries_; }

  // Promises: the local table named `name` (exact match first, then
  // case-insensitive), or nullptr.
  const CatalogEntry* findTable(const std::string& name) const;

 private:
  explicit Catalog(TableDefinition definition) : definition_(std::move(definition)) {}

  TableDefinition definition_;
  std::vector<CatalogEntry> entries_;
};

}  // namespace morvane::jet

#endif
