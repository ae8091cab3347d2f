/*
 * Flattens a compaction report into rows of four columns and stores them in a repaired copy as a
 * system table. The copy is first opened to learn its text format, choose a model table and test
 * that the tables due to take rows can take them. Only then are the rows built from the report and
 * handed over for writing, so a refusal leaves the copy untouched.
 */
#include "repair/compact_error_table.h"

#include "edit/table_appender.h"
#include "edit/table_creator.h"
#include "storage/table_definition_builder.h"

namespace morvane::jet {

namespace {

// The system table the error table is modelled on (its catalog row, its
// access rows); a repair that lost MSysACEs models it on the catalog itself,
// which every copy holds.
constexpr const char* kModelTable = "MSysACEs";
constexpr const char* kFallbackModelTable = kCatalogName;
constexpr std::uint16_t kGeneralSortOrder = 1033;

Column column(const char* name, ColumnType type, std::uint16_t length) {
  Column made;
  made.name = name;
  made.typeCode = static_cast<std::uint8_t>(type);
  made.length = length;
  made.sortOrder = kGeneralSortOrder;
  return made;
}

std::vector<Value> errorRow(CompactErrorCode code, const std::string& description,
                            const std::optional<RowPointer>& record, const std::string& table) {
  // Stays null unless a record is given, so a problem with a whole page or table points at no row.
  Value recid;
  if (record) {
    Bytes pointer(4);
    writeRowPointer(pointer, 0, *record);
    recid = pointer;
  }
  // The order must match the columns addCompactErrorTable declares: code, description, table,
  // record.
  return {std::int64_t{static_cast<std::int32_t>(code)}, description, table, recid};
}

std::vector<std::vector<Value>> errorRows(const CompactionReport& report) {
  std::vector<std::vector<Value>> rows;
  if (report.pageOneMadeAnew) rows.push_back(errorRow(CompactErrorCode::Pages, kPageOneMadeAnew, std::nullopt, ""));
  for (const TableRepair& table : report.tables) {
    // A lost table gives this row and then one per fault below; DatabaseSalvage::loseTable records
    // one fault without a row, so such a table appears under both TableLost and Pages.
    if (table.lost)
      rows.push_back(errorRow(CompactErrorCode::TableLost, "the table's definition cannot be read: the table is lost",
                              std::nullopt, table.table));
    for (const SalvageFault& fault : table.faults) {
      // A fault on page 12, row 3 starts "page 12, row 3: " and gets code Record; one on page 12
      // without a row starts "page 12: " and gets code Pages.
      const std::string where = "page " + std::to_string(fault.page) +
                                (fault.row ? ", row " + std::to_string(*fault.row) : std::string()) + ": ";
      std::optional<RowPointer> record;
      // The cast keeps eight bits, so only row numbers up to 255 are stored unaltered.
      if (fault.row) record = RowPointer{fault.page, static_cast<std::uint8_t>(*fault.row)};
      rows.push_back(errorRow(fault.row ? CompactErrorCode::Record : CompactErrorCode::Pages, where + fault.message,
                              record, table.table));
    }
    if (table.indexesRebuilt)
      rows.push_back(errorRow(CompactErrorCode::IndexesRebuilt, "the table's indexes were built afresh from its rows",
                              std::nullopt, table.table));
  }
  return rows;
}

}  // namespace

std::optional<std::string> addCompactErrorTable(const std::filesystem::path& copy, const std::string& password,
                                                const CompactionReport& report, DateTime when) {
  bool unicode = false;
  const char* model = kModelTable;
  {
    // The enclosing block destroys this database before addTableWithRows is given the same path;
    // only the flag and the model name outlive it.
    auto database = Database::open(copy, password);
    unicode = database->format().textIsUnicode;
    if (!database->catalog().findTable(kModelTable)) model = kFallbackModelTable;
    // The table's rows go into the catalog, the access table and the table
    // itself when the source has one; each must take them.
    for (const char* name : {kCatalogName, kModelTable, kCompactErrorTable}) {
      const CatalogEntry* held = database->catalog().findTable(name);
      if (!held) continue;
      if (auto why = TableAppender::whyRowsCannotBeAdded(database->format(), database->definition(*held)))
        return std::string(name) + " cannot take a row: " + *why;
    }
  }
  // Text length counts bytes: 255 characters take 510 at two bytes each when the format's text is
  // Unicode.
  const NewTable table{kCompactErrorTable,
                       {column("ErrorCode", ColumnType::Long, 0), column("ErrorDescription", ColumnType::Memo, 0),
                        column("ErrorTable", ColumnType::Text, unicode ? 510 : 255),
                        column("ErrorRecid", ColumnType::Binary, 255)},
                       kSystemTableType,
                       when};
  addTableWithRows(copy, password, table, model, errorRows(report));
  return std::nullopt;
}

}  // namespace morvane::jet
