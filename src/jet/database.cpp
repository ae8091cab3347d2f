/*
 * Opens a database file and serves its tables, definitions and row cursors. Opening runs in a
 * fixed order, since each step needs what the one before it learned; definitions are then read on
 * first request and kept.
 */
#include "database.h"

namespace morvane::jet {

std::unique_ptr<Database> Database::open(const std::filesystem::path& path,
                                         const std::optional<std::string>& password) {
  auto file = PageFile::open(path);
  Header header = Header::parse(file->readPrefix(4096));
  if (!header.acceptsPassword(password.value_or(""))) throw Error(kWrongPassword);
  // The page size and encoding key come from the header, so the file can only be configured now,
  // and this must precede the catalog, which is read from its pages.
  file->configure(header.format().pageSize, header.encodingKey());
  Catalog catalog = Catalog::read(*file, header.format(), header.codePage());
  return std::unique_ptr<Database>(new Database(std::move(file), std::move(header), std::move(catalog)));
}

Database::Database(std::unique_ptr<PageFile> file, Header header, Catalog catalog)
    : file_(std::move(file)), header_(std::move(header)), catalog_(std::move(catalog)) {}

std::vector<const CatalogEntry*> Database::tables(bool includeSystem) const {
  std::vector<const CatalogEntry*> result;
  for (const auto& entry : catalog_.entries())
    if (entry.isTable() && (includeSystem || !entry.isSystem())) result.push_back(&entry);
  return result;
}

const TableDefinition& Database::definition(const CatalogEntry& table) {
  const PageNumber page = table.definitionPage();
  // The lookup inserts an empty slot for a new page, which the error path erases again.
  // Definitions are held by pointer, so a returned reference stays valid as the cache grows.
  auto& slot = definitions_[page];
  if (!slot) {
    try {
      slot = std::make_unique<TableDefinition>(TableDefinition::read(*file_, format(), page, header_.codePage()));
    } catch (const Error& error) {
      definitions_.erase(page);
      throw Error("table '" + table.name + "': " + error.what());
    }
  }
  return *slot;
}

std::unique_ptr<RowCursor> Database::rows(const TableDefinition& definition) {
  return std::make_unique<RowCursor>(*file_, format(), definition, header_.codePage());
}

}  // namespace morvane::jet
