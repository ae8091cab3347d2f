#include "jet_test_support.h"

#include "fixtures.h"
#include "value_text.h"

namespace morvane::jet::testing {

std::vector<std::filesystem::path> jetFixtures() {
  auto files = morvane::testing::fixtureFiles("jet3");
  auto jet4 = morvane::testing::fixtureFiles("jet4");
  files.insert(files.end(), jet4.begin(), jet4.end());
  return files;
}

std::unique_ptr<Database> openFixture(const std::filesystem::path& path) {
  return Database::open(path, std::string("password"));
}

std::vector<std::vector<std::string>> renderedRows(Database& database, const std::string& table) {
  const CatalogEntry* entry = database.catalog().findTable(table);
  if (!entry) throw Error("no table " + table);
  const TableDefinition& definition = database.definition(*entry);
  auto cursor = database.rows(definition);
  std::vector<std::vector<std::string>> rows;
  while (cursor->next()) {
    std::vector<std::string> row;
    for (const Value& value : cursor->values()) row.push_back(isNull(value) ? "null" : valueText(value));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> everyTable(Database& database) {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> tables;
  for (const CatalogEntry* entry : database.tables(true))
    tables.emplace_back(entry->name, renderedRows(database, entry->name));
  return tables;
}

}  // namespace morvane::jet::testing
