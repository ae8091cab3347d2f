#ifndef MORVANE_JET_TABLE_SALVAGE_H
#define MORVANE_JET_TABLE_SALVAGE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jet/compaction_report.h"
#include "jet/database.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

namespace morvane::jet {

// A row a salvage kept: where the table lists it, and its bytes as a copy is
// to store them. A long value that could not be read is emptied in them.
struct SalvagedRow {
  RowPointer listedAt;
  Bytes bytes;
  std::vector<std::size_t> emptiedColumns;  // indexes into definition.columns()
};

// Reads every row of a table that can still be read, when parts of the table
// may be damaged, and says what it could not read. Where RowCursor stops at
// the first fault, a salvage keeps going:
//   - the pages it reads are those of the table's usage map and, because a
//     damaged map can leave pages out, the data pages naming the table that
//     an entry of one of its indexes points into (a page no map and no index
//     names is not taken: it may hold rows the table gave up long ago). A
//     table without an index, whose map's pages hold fewer rows than its
//     definition counts, and a table whose map cannot be read at all, get
//     every data page naming the table;
//   - rows its indexes name on a page that holds none of the table's rows
//     (a page overwritten, say) are lost, and counted;
//   - a page or row that cannot be read is a fault, the rest is kept; so
//     are pages its map marks past the end of a file cut short;
//   - a long value whose chain is broken is emptied, its row kept.
class TableSalvage {
 public:
  // Requires: `database` and `definition` outlive the salvage.
  TableSalvage(Database& database, const TableDefinition& definition);
  TableSalvage(const TableSalvage&) = delete;
  TableSalvage& operator=(const TableSalvage&) = delete;

  // Promises: `keep` called with every row that can be read, in page order
  // and row order; faults() then lists what was lost or changed.
  void forEachRow(const std::function<void(const SalvagedRow&)>& keep);

  const std::vector<SalvageFault>& faults() const { return faults_; }
  // Rows known to exist that could not be read (a page that cannot be read
  // at all counts as one fault and no row: how many it held is unknown).
  std::size_t rowsLost() const { return rowsLost_; }

 private:
  std::vector<PageNumber> pagesToRead();
  // Live rows (forwarded ones counted once, at their stub) on `pages`.
  std::size_t countRows(const std::vector<PageNumber>& pages);
  std::optional<SalvagedRow> salvageRow(const DataPage& page, PageNumber number, unsigned row);
  void note(PageNumber page, std::optional<unsigned> row, const std::string& message);

  Database& database_;
  const TableDefinition& definition_;
  LongValueReader longValues_;
  RowReader reader_;
  std::vector<SalvageFault> faults_;
  std::size_t rowsLost_ = 0;
};

}  // namespace morvane::jet

#endif
