/*
 * Gives the tests their fixture lists, a text form of table contents to compare, and database
 * files altered on disk. Reading goes from a path through openFixture to a cursor, whose values
 * renderRow turns into strings. The altering helpers work on the file in place, at byte offsets,
 * and makeSharedKeyUnique uses the engine itself to find the byte to change. They take a path
 * rather than an open Database, so a test sees the change by opening the file afterwards.
 */
#include "jet_test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

#include "fixtures.h"
#include "storage/index_tree.h"
#include "encryption/rc4.h"
#include "jet/value_text.h"

namespace morvane::jet {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ErrorKind. A value outside the listed kinds leaves the switch and prints as its number.
void PrintTo(ErrorKind kind, std::ostream* out) {
  switch (kind) {
    case ErrorKind::NotJet: *out << "NotJet"; return;
    case ErrorKind::WrongPassword: *out << "WrongPassword"; return;
    case ErrorKind::Unsupported: *out << "Unsupported"; return;
    case ErrorKind::Corrupt: *out << "Corrupt"; return;
    case ErrorKind::Io: *out << "Io"; return;
    case ErrorKind::InvalidRequest: *out << "InvalidRequest"; return;
    case ErrorKind::Internal: *out << "Internal"; return;
  }
  *out << "ErrorKind " << static_cast<int>(kind);
}

}  // namespace morvane::jet

namespace morvane::jet::testing {

std::vector<std::filesystem::path> jetFixtures() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"jet3", "jet4"})
    for (auto& file : morvane::testing::fixtureFiles(folder)) files.push_back(std::move(file));
  return files;
}

std::vector<std::filesystem::path> readableFixtures() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"jet3", "jet4", "ace"})
    for (auto& file : morvane::testing::fixtureFiles(folder))
      if (file.filename() != "mr-agile-encrypted.accdb") files.push_back(std::move(file));
  return files;
}

std::unique_ptr<Database> openFixture(const std::filesystem::path& path) {
  return Database::open(path, std::string("password"));
}

RenderedRow renderRow(const std::vector<Value>& values) {
  RenderedRow row;
  for (const Value& value : values) row.push_back(isNull(value) ? "null" : valueText(value));
  return row;
}

std::vector<std::vector<std::string>> renderedRows(Database& database, const std::string& table) {
  const CatalogEntry* entry = database.catalog().findTable(table);
  if (!entry) throw Error(ErrorKind::InvalidRequest, "no table " + table);
  const TableDefinition& definition = database.definition(*entry);
  auto cursor = database.rows(definition);
  std::vector<std::vector<std::string>> rows;
  while (cursor->next()) rows.push_back(renderRow(cursor->values()));
  return rows;
}

RowsByPlace rowsByPlace(Database& database) {
  RowsByPlace tables;
  // The map entry is created by the first row stored, so a table without rows has no key in the
  // result, whereas everyTable lists it with an empty vector.
  for (const CatalogEntry* table : database.tables(true)) {
    auto cursor = database.rows(database.definition(*table));
    while (cursor->next()) tables[table->name][cursor->position()] = renderRow(cursor->values());
  }
  return tables;
}

std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> everyTable(Database& database) {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> tables;
  for (const CatalogEntry* entry : database.tables(true))
    tables.emplace_back(entry->name, renderedRows(database, entry->name));
  return tables;
}

void overwrite(const std::filesystem::path& path, std::uint64_t offset, const Bytes& bytes) {
  // Opening with both in and out keeps the existing contents; out alone would truncate the file
  // before the write.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<RowPointer> makeSharedKeyUnique(const std::filesystem::path& path) {
  std::uint64_t flagsAt = 0;
  std::uint8_t flags = 0;
  std::vector<RowPointer> sharing;
  {
    // The enclosing block destroys the database before overwrite opens the same file for writing.
    auto database = Database::open(path);
    for (const CatalogEntry* entry : database->tables(false)) {
      const TableDefinition& definition = database->definition(*entry);
      for (const RealIndex& index : definition.realIndexes()) {
        if (index.isUnique() || !sharing.empty()) continue;
        IndexEntry previous;
        IndexTree::walk(database->file(), database->format(), index.rootPage, [&](const IndexEntryView& e) {
          // Comparing neighbours is enough because the entries come in key order, equal keys side
          // by side. The empty key that previous starts with keeps the first entry from matching,
          // and once a pair is found later ones are ignored.
          if (sharing.empty() && !previous.key.empty() && sameKey(e.key, previous.key) && e.key.front() == 0x7F)
            sharing = {previous.row, e.row};
          previous = IndexEntry::copyOf(e);
        });
        if (sharing.empty()) continue;
        // The file offset is the start of the definition's page plus two offsets within it: page 5
        // of 4096 bytes starts at 20480.
        flagsAt = std::uint64_t{definition.page()} * database->format().pageSize + index.definitionOffset +
                  database->format().realIndexFlagsOffset;
        // Only the lowest bit is added, so other flags survive: 0x02 becomes 0x03.
        flags = index.flags | 0x01;
      }
    }
  }
  if (!sharing.empty()) overwrite(path, flagsAt, Bytes{flags});
  return sharing;
}

void writeHeaderField(const std::filesystem::path& path, std::uint32_t pageSize, std::size_t offset,
                      const Bytes& field) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<std::uint8_t> header(pageSize);
  file.read(reinterpret_cast<char*>(header.data()), pageSize);
  // The span aliases header, so both RC4 passes change it in place. The offset parameter counts
  // from the page start, not from this region: 0x3E is byte 0x26 of the span.
  std::span<std::uint8_t> masked(header.data() + 0x18, pageSize == 2048 ? 126 : 128);
  // RC4 XORs with a keystream fixed by the key, so the same call unmasks and masks.
  applyRc4(0x6B39DAC7, masked);  // unmask
  std::copy(field.begin(), field.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
  applyRc4(0x6B39DAC7, masked);  // mask again
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(header.data()), pageSize);
}

void encodeDatabase(const std::filesystem::path& path, std::uint32_t key, std::uint32_t pageSize) {
  // The key is stored low byte first: 0x1234ABCD becomes CD AB 34 12. This comes before the file
  // is read below, so the write at the end carries the new header along.
  writeHeaderField(path, pageSize, 0x3E,
                   Bytes{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                         static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)});
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  // Page 0 is skipped, as it holds the key. The division rounds down, so a partial page at the end
  // stays as it was.
  for (std::uint32_t page = 1; page < bytes.size() / pageSize; ++page)
    applyRc4(key ^ page, std::span<std::uint8_t>(data + std::size_t{page} * pageSize, pageSize));
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<UniqueFixedLengthIndex> uniqueFixedLengthIndex(const TableDefinition& table) {
  const auto& columns = table.columns();
  for (std::size_t i = 0; i < table.realIndexes().size(); ++i) {
    const RealIndex& index = table.realIndexes()[i];
    if (!index.isUnique() || index.columns.size() != 1) continue;
    // An index names its column by number, which need not be the column's position, so the
    // position returned comes from this search.
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const Column& c) { return c.number == index.columns.front().columnNumber; });
    if (column != columns.end() && column->isFixedLength())
      return UniqueFixedLengthIndex{i, static_cast<std::size_t>(column - columns.begin())};
  }
  return std::nullopt;
}

}  // namespace morvane::jet::testing
