#include "jet/catalog.h"

#include <strings.h>

#include "base/format.h"
#include "jet/row_cursor.h"
#include "jet/value.h"
#include "storage/data_page.h"
#include "storage/page_file.h"
#include "storage/row_reader.h"

namespace morvane::jet {

namespace {

const Column* findColumn(const TableDefinition& definition, const char* name) {
  for (const Column& column : definition.columns())
    if (column.name == name) return &column;
  return nullptr;
}

std::int64_t integerOr(const Value& value, std::int64_t otherwise) {
  return std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value) : otherwise;
}

}  // namespace

Catalog Catalog::read(PageFile& file, const Format& format, std::uint16_t codePage, bool cutShort) {
  if (file.pageCount() <= kCatalogPage ||
      (*file.page(kCatalogPage))[0] != static_cast<std::uint8_t>(PageType::TableDefinition))
    throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
  TableDefinition definition = [&] {
    try {
      return TableDefinition::read(file, format, kCatalogPage, codePage);
    } catch (const Error&) {
      throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
    }
  }();
  const Column* id = findColumn(definition, "Id");
  const Column* parentId = findColumn(definition, "ParentId");
  const Column* name = findColumn(definition, "Name");
  const Column* type = findColumn(definition, "Type");
  const Column* flags = findColumn(definition, "Flags");
  if (!id || !parentId || !name || !type || !flags) throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
  const Column* properties = findColumn(definition, "LvProp");

  Catalog catalog(std::move(definition));
  RowCursor cursor(file, format, catalog.definition_, codePage,
                   cutShort ? RowCursor::PastEnd::Lost : RowCursor::PastEnd::Refused);
  const auto& columns = catalog.definition_.columns();
  auto indexOf = [&columns](const Column* column) { return static_cast<std::size_t>(column - columns.data()); };
  for (;;) {
    try {
      if (!cursor.next()) break;
    } catch (const Error&) {
      // In a file cut short, a row forwarded past the cut is lost with its
      // object, like the rows of pages past it; the cursor has moved on.
      if (!cutShort) throw;
      continue;
    }
    const std::vector<RowField> fields = cursor.fields();
    auto value = [&](const Column* column) { return cursor.reader().decodeField(*column, fields[indexOf(column)]); };
    CatalogEntry entry;
    entry.id = static_cast<std::int32_t>(integerOr(value(id), 0));
    entry.parentId = static_cast<std::int32_t>(integerOr(value(parentId), 0));
    const Value nameValue = value(name);
    if (std::holds_alternative<std::string>(nameValue)) entry.name = std::get<std::string>(nameValue);
    entry.type = static_cast<std::int32_t>(integerOr(value(type), 0));
    entry.flags = static_cast<std::uint32_t>(integerOr(value(flags), 0));
    entry.row = cursor.position();
    // Only ACE needs them at once: they give its calculated columns' types.
    // A blob that cannot be read (its long value lost) leaves the table
    // without them; the checker reports the broken long value, and a
    // repair empties it.
    if (properties && entry.isTable() && isAce(format)) {
      try {
        Value blob = value(properties);
        if (std::holds_alternative<Bytes>(blob)) entry.properties = std::move(std::get<Bytes>(blob));
      } catch (const Error&) {
        entry.properties.clear();
      }
    }
    catalog.entries_.push_back(std::move(entry));
  }
  // Every opening of a database of many tables holds its catalog.
  catalog.entries_.shrink_to_fit();
  return catalog;
}

const CatalogEntry* Catalog::findTable(const std::string& name) const {
  for (const auto& entry : entries_)
    if (entry.isTable() && entry.name == name) return &entry;
  for (const auto& entry : entries_)
    if (entry.isTable() && strcasecmp(entry.name.c_str(), name.c_str()) == 0) return &entry;
  return nullptr;
}

}  // namespace morvane::jet
