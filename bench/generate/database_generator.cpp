#include "database_generator.h"

#include <fstream>
#include <iterator>

#include "jet/database.h"
#include "compact/destination_file.h"
#include "storage/index_tree_builder.h"
#include "edit/page_patch.h"
#include "jet/row_cursor.h"
#include "row_deletion.h"
#include "synthetic_rows.h"
#include "edit/table_appender.h"
#include "edit/table_creator.h"
#include "storage/usage_map_builder.h"

namespace morvane::bench {

namespace {

using namespace jet;
namespace fs = std::filesystem;

constexpr std::size_t kDefinitionNextOffset = 4;
// Jet 4 and ACE address pages with 32-bit byte offsets: a file stays under
// 2 GB.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
// The offsets of a long-value column's owned and free maps in its entry of
// the definition (table_definition.h).
constexpr std::size_t kLongValueOwnedMapOffset = 2;
constexpr std::size_t kLongValueFreeMapOffset = 6;
// The grown table stops at this share of the target size, its rows and the
// index trees written after them counted: its usage maps, and the trees'
// branch pages, take about the rest.
constexpr double kTableShare = 0.97;

// A row pointer as a definition stores it: the row, then the page in three
// bytes, read as one little-endian number.
std::uint32_t storedRowPointer(RowPointer where) { return (where.page << 8) | where.row; }

// The file being generated: new pages go straight to it, changes to pages
// it has are written as patches; each step reads it afresh.
class Output {
 public:
  Output(const fs::path& fixture, const fs::path& destination) : file_(destination) {
    std::ifstream in(fixture, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) throw Error(ErrorKind::Io, "cannot read " + fixture.string());
    file_.write(0, bytes);
    auto database = open();
    if (database->format().version < Version::Jet4)
      throw Error(ErrorKind::InvalidRequest, fixture.string() + " is not a Jet 4 or ACE database");
    pageSize_ = database->format().pageSize;
    codec_ = database->file().codec();
  }

  std::unique_ptr<Database> open() { return Database::open(file_.temporaryPath()); }

  PageSink sink() {
    return [this](PageNumber number, Bytes page) {
      if (std::uint64_t{number + 1} * pageSize_ > kMaxFileBytes)
        throw Error(ErrorKind::InvalidRequest, "the database would pass 2 GB, which Jet 4 and ACE cannot address");
      encodePage(codec_.get(), number, page);
      file_.write(std::uint64_t{number} * pageSize_, page);
    };
  }

  void apply(Database& database, const PagePatch& patch) {
    writePages(file_.temporaryPath(), database.format(), codec_.get(), patch.pages());
  }

  void publish() { file_.publish(); }
  std::uint32_t pageSize() const { return pageSize_; }

 private:
  DestinationFile file_;
  std::uint32_t pageSize_ = 0;
  PageCodecRef codec_;
};

// Adds an empty copy of `table` named `name`: its definition on new pages,
// pointing at new, empty usage maps on a page of their own and at an empty
// leaf for each index, and its catalog row, a copy of the table's with the
// new id and name, added through the catalog's own appender (which rebuilds
// the catalog's indexes with the new row in them).
void addTableCopy(Output& out, const std::string& table, const std::string& name) {
  auto database = out.open();
  const Format& format = database->format();
  const CatalogEntry* entry = database->catalog().findTable(table);
  if (entry == nullptr) throw Error(ErrorKind::InvalidRequest, "no table '" + table + "'");
  const TableDefinition& definition = database->definition(*entry);
  const PageSink emit = out.sink();

  PageNumber next = database->file().pageCount();
  std::vector<PageNumber> chain;
  for (std::size_t i = 0; i < definition.chain().size(); ++i) chain.push_back(next++);
  const PageNumber mapPage = next++;
  // The source definition's pages changed here are emitted as the copy's,
  // never written back.
  PagePatch copy(database->file(), format);
  DataPageBuilder maps(format);
  auto newMap = [&](RowPointer source, std::size_t offset, std::vector<PageNumber> marked) {
    if (source.page == 0) return;
    const UsageMap stored = UsageMap::read(database->file(), format, source);
    const Bytes row = buildUsageMap(
        format, stored.raw().size(), PageSet::of(std::move(marked)),
        []() -> PageNumber { throw Error(ErrorKind::Internal, "an empty map grew"); }, emit);
    copy.writeDefinitionU32(definition, offset, storedRowPointer(RowPointer{mapPage, maps.add(row)}));
  };
  copy.writeDefinitionU32(definition, format.tdefRowCountOffset, 0);
  newMap(definition.ownedMap(), format.tdefOwnedMapOffset, {});
  newMap(definition.freeMap(), format.tdefFreeMapOffset, {});
  for (const RealIndex& index : definition.realIndexes()) {
    const PageNumber leaf = IndexTreeBuilder(format, chain.front(), next++, emit).finish();
    newMap(index.ownedMap, index.definitionOffset + format.realIndexMapOffset, {leaf});
    copy.writeDefinitionU32(definition, index.definitionOffset + format.realIndexRootOffset, leaf);
  }
  for (const LongValueMaps& columnMaps : definition.longValueMaps()) {
    newMap(columnMaps.owned, columnMaps.definitionOffset + kLongValueOwnedMapOffset, {});
    newMap(columnMaps.free, columnMaps.definitionOffset + kLongValueFreeMapOffset, {});
  }
  emit(mapPage, maps.finish(chain.front()));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Bytes page = copy.page(definition.chain()[i]);
    writeU32(page, kDefinitionNextOffset, i + 1 < chain.size() ? chain[i + 1] : 0);
    emit(chain[i], std::move(page));
  }

  const TableDefinition& catalog = database->catalog().definition();
  std::vector<Value> values;
  for (auto cursor = database->rows(catalog); values.empty() && cursor->next();)
    if (cursor->position() == entry->row) values = cursor->values();
  for (std::size_t i = 0; i < catalog.columns().size(); ++i) {
    if (catalog.columns()[i].name == "Id") values[i] = static_cast<std::int64_t>(chain.front());
    if (catalog.columns()[i].name == "Name") values[i] = name;
  }
  TableAppender appender(*database, catalog, next, emit);
  appender.append(values);
  PagePatch patch(database->file(), format);
  appender.finish(patch);
  out.apply(*database, patch);
}

struct Growth {
  std::uint64_t liveRows = 0;
  std::uint64_t deletedRows = 0;
};

// Grows `table` with synthetic rows until its new pages, and the index
// trees they call for, reach `endBytes` into the file, every row whose turn comes up in `deletedShare` stored
// deleted, long values as `sizes` says.
Growth growTable(Output& out, const std::string& table, std::uint64_t endBytes, std::uint64_t seed,
                 double deletedShare, LongValueSizes sizes) {
  auto database = out.open();
  const TableDefinition& definition = database->definition(*database->catalog().findTable(table));
  SyntheticRows rows(definition, seed, sizes);
  TableAppender appender(*database, definition, database->file().pageCount(), out.sink());
  // Deletions follow their own sequence, so the share does not change the
  // rows' values.
  Random deletions(seed ^ 0xD1CE);
  const auto deletedPerMillion = static_cast<std::uint64_t>(deletedShare * 1e6);
  Growth growth;
  auto grown = [&] { return std::uint64_t{appender.endPage()} * out.pageSize() + appender.indexBytesHeld(); };
  for (std::uint64_t serial = definition.rowCount(); grown() < endBytes; ++serial) {
    if (deletions.below(1000000) < deletedPerMillion) {
      appender.appendDeleted(rows.row(serial));
      ++growth.deletedRows;
    } else {
      appender.append(rows.row(serial));
    }
  }
  PagePatch patch(database->file(), database->format());
  appender.finish(patch);
  out.apply(*database, patch);
  growth.liveRows = definition.rowCount() + appender.liveRowsAppended();
  return growth;
}

void dropTable(Output& out, const std::string& table) {
  auto database = out.open();
  PagePatch patch(database->file(), database->format());
  bench::dropTable(*database, table, patch);
  out.apply(*database, patch);
}

// Tells page 1's global map that every page from `firstNewPage` on is in
// use, as the pages the generator added are.
void markNewPagesInUse(Output& out, PageNumber firstNewPage) {
  auto database = out.open();
  PagePatch patch(database->file(), database->format());
  jet::markPagesInUse(*database, firstNewPage, database->file().pageCount(), out.sink(), patch);
  out.apply(*database, patch);
}

}  // namespace

GeneratedDatabase generateDatabase(const GeneratorOptions& options) {
  if (options.deletedShare < 0 || options.deletedShare >= 1 || options.droppedShare < 0 ||
      options.droppedShare >= 1)
    throw Error(ErrorKind::InvalidRequest, "the deleted and dropped shares are fractions below 1");
  if (options.targetBytes >= kMaxFileBytes)
    throw Error(ErrorKind::InvalidRequest, "a Jet 4 or ACE database stays under 2 GB");
  Output out(options.fixture, options.destination);
  const PageNumber firstNewPage = out.open()->file().pageCount();
  GeneratedDatabase result;
  result.droppedTable = options.table + "_old";
  addTableCopy(out, options.table, result.droppedTable);
  const std::uint64_t start = std::uint64_t{out.open()->file().pageCount()} * out.pageSize();
  const auto dropped = static_cast<std::uint64_t>(options.droppedShare * static_cast<double>(options.targetBytes));
  result.droppedRows = growTable(out, result.droppedTable, start + dropped, options.seed + 1, 0, options.longValues).liveRows;
  if (options.tables == 0) throw Error(ErrorKind::InvalidRequest, "at least one table is grown");
  std::vector<std::string> grown{options.table};
  for (unsigned i = 2; i <= options.tables; ++i) {
    grown.push_back(options.table + "_" + std::to_string(i));
    addTableCopy(out, options.table, grown.back());
  }
  const std::uint64_t growthStart = std::uint64_t{out.open()->file().pageCount()} * out.pageSize();
  const auto growthEnd = static_cast<std::uint64_t>(kTableShare * options.targetBytes);
  for (std::size_t i = 0; i < grown.size(); ++i) {
    // The first table's rows are those of a database of one table.
    const std::uint64_t end = i + 1 == grown.size() ? growthEnd
                                                    : growthStart + (growthEnd - std::min(growthEnd, growthStart)) *
                                                                        (i + 1) / grown.size();
    const Growth growth =
        growTable(out, grown[i], end, options.seed + 7919 * i, options.deletedShare, options.longValues);
    result.liveRows += growth.liveRows;
    result.deletedRows += growth.deletedRows;
  }
  dropTable(out, result.droppedTable);
  markNewPagesInUse(out, firstNewPage);
  result.bytes = std::uint64_t{out.open()->file().pageCount()} * out.pageSize();
  out.publish();
  return result;
}

}  // namespace morvane::bench
