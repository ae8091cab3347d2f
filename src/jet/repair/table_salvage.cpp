/*
 * Walks a table whose pages, usage map or indexes may be damaged and hands on the rows that still
 * read. pagesToRead settles the whole page list first, from the map, then the indexes, then if
 * need be a scan of the file; forEachRow then passes each slot of those pages to salvageRow.
 * Errors are caught close to where they arise, so that damage costs a page, a row or one long
 * value and the walk goes on. faults_ and rowsLost_ are only added to, so a second forEachRow on
 * the same object would count its losses twice.
 */
#include "repair/table_salvage.h"

#include <algorithm>
#include <map>
#include <set>

#include "read/forwarded_row.h"
#include "storage/index_tree.h"
#include "storage/row_builder.h"
#include "jet/row_cursor.h"
#include "storage/usage_map.h"
#include "storage/header.h"

namespace morvane::jet {

TableSalvage::TableSalvage(Database& database, const TableDefinition& definition)
    : database_(database),
      definition_(definition),
      longValues_(database.file(), database.format()),
      reader_(database.format(), definition, database.header().codePage(), longValues_) {}

std::size_t TableSalvage::countRows(const std::vector<PageNumber>& pages) {
  std::size_t rows = 0;
  for (PageNumber number : pages) {
    try {
      const DataPage page(database_.format(), database_.file().page(number));
      for (unsigned row = 0; row < page.rowCount(); ++row) {
        const RowSlot slot = page.slot(row);
        if (!slot.deleted) ++rows;
      }
    } catch (const Error&) {
      // Counted as none: the salvage itself reports the page.
    }
  }
  return rows;
}

void TableSalvage::note(PageNumber page, std::optional<unsigned> row, const std::string& message) {
  faults_.push_back(SalvageFault{page, row, message});
}

std::vector<PageNumber> TableSalvage::pagesToRead() {
  PageFile& file = database_.file();
  const Format& format = database_.format();
  // The numbers come from a map or an index that may be damaged, so page 0 and numbers past the
  // end are refused before the read, and a page that throws counts as not the table's.
  auto holdsTableRows = [&](PageNumber number) {
    if (number == 0 || number >= file.pageCount()) return false;
    try {
      const DataPage page(format, file.page(number));
      return page.holdsRowsOf(definition_.page());
    } catch (const Error&) {
      return false;
    }
  };

  auto isBlank = [&](PageNumber number) {
    try {
      return number < file.pageCount() && (*file.page(number))[0] == static_cast<std::uint8_t>(PageType::Header);
    } catch (const Error&) {
      return false;
    }
  };

  // The pages to read, ascending: the map's, then those found besides.
  std::vector<PageNumber> pages;
  auto listed = [&](PageNumber number) { return std::binary_search(pages.begin(), pages.end(), number); };
  std::vector<PageNumber> found;
  auto take = [&] {
    pages.insert(pages.end(), found.begin(), found.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    found.clear();
  };
  bool mapRead = false;
  try {
    const UsageMap map = UsageMap::read(file, format, definition_.ownedMap());
    // The fault is put on the first page number past the end: page 90 for a file of 90 pages.
    if (map.pagesPastEnd() > 0)
      note(file.pageCount(), std::nullopt,
           std::to_string(map.pagesPastEnd()) +
               " pages of its usage map lie past the end of the file: the rows they held are lost");
    for (PageNumber number : map.pages()) {
      if (holdsTableRows(number)) {
        found.push_back(number);
      } else if (isBlank(number)) {
        // A page the table gave back keeps what it was; one of type 0 (only
        // the header page has it) was overwritten.
        note(number, std::nullopt, "a page of the table's usage map is blank: the rows it held are lost");
      }
    }
    mapRead = true;
  } catch (const Error& error) {
    note(definition_.page(), std::nullopt, std::string("its usage map cannot be read: ") + error.what());
  }
  take();

  // Pages outside the map that the indexes point into, with the rows they
  // name there (a tree that cannot be read whole names nothing).
  std::map<PageNumber, std::set<std::uint8_t>> named;
  bool anyIndex = false;
  // Only a map that was read can show that an index points to a page it leaves out. Without one,
  // the scan of the whole file below collects the table's pages.
  if (mapRead) {
    for (const RealIndex& index : definition_.realIndexes()) {
      // Filled apart and merged only once the walk has ended, so that a walk that throws halfway
      // leaves none of its rows in named.
      std::map<PageNumber, std::set<std::uint8_t>> namedByTree;
      try {
        IndexTree::walk(file, format, index.rootPage, [&](const IndexEntryView& entry) {
          if (!listed(entry.row.page)) namedByTree[entry.row.page].insert(entry.row.row);
        });
      } catch (const Error&) {
        continue;  // a broken index names nothing; the compaction rebuilds it
      }
      anyIndex = true;
      // The sets drop duplicates: when one index names rows 3 and 5 of a page and another names
      // row 3, the page counts as two rows lost, not three.
      for (auto& [number, rows] : namedByTree) named[number].merge(rows);
    }
  }
  for (const auto& [number, rows] : named) {
    if (holdsTableRows(number)) {
      found.push_back(number);
      note(number, std::nullopt, "holds rows of the table that its usage map leaves out");
    } else {
      note(number, std::nullopt, "the indexes name " + std::to_string(rows.size()) +
                                     " rows on this page, which holds none of the table's rows");
      rowsLost_ += rows.size();
    }
  }
  take();
  // Without a map, or without an index to tell a page the map lost from one
  // the table gave up, the rows the definition counts decide: when the pages
  // found hold fewer, every page naming the table is read.
  if (!mapRead || (!anyIndex && countRows(pages) < definition_.rowCount())) {
    for (PageNumber number = 1; number < file.pageCount(); ++number) {
      if (listed(number) || !holdsTableRows(number)) continue;
      found.push_back(number);
      // Without a map, the fault noted above for the map itself already accounts for these pages.
      if (mapRead) note(number, std::nullopt, "holds rows of the table that its usage map leaves out");
    }
    take();
  }
  return pages;
}

void TableSalvage::forEachRow(const std::function<void(const SalvagedRow&)>& keep) {
  for (PageNumber number : pagesToRead()) {
    std::optional<DataPage> page;
    unsigned rows = 0;
    try {
      page.emplace(database_.format(), database_.file().page(number));
      // Checked before any slot is read, so that a damaged row count costs one fault for the page
      // rather than a string of faults for rows that never were.
      if (!page->rowTableFits())
        throw Error(ErrorKind::Corrupt,
                    "it claims " + std::to_string(page->rowCount()) + " rows, more than its row table can hold");
      rows = page->rowCount();
    } catch (const Error& error) {
      note(number, std::nullopt, std::string("the page cannot be read: ") + error.what());
      continue;
    }
    // keep runs outside every try block here: an Error it throws ends the salvage instead of being
    // noted as damage.
    for (unsigned row = 0; row < rows; ++row)
      if (std::optional<SalvagedRow> kept = salvageRow(*page, number, row)) keep(*kept);
  }
}

// Gives nothing for a deleted slot, without a fault, and nothing for a lost row, with a fault and
// one more in rowsLost_. Otherwise the row comes back, its unreadable long values emptied and each
// noted.
std::optional<SalvagedRow> TableSalvage::salvageRow(const DataPage& page, PageNumber number, unsigned row) {
  const Format& format = database_.format();
  const RowPointer listedAt{number, static_cast<std::uint8_t>(row)};

  std::vector<RowField> fields;
  // bytes and the fields cut from it are views into a page. A forwarded row lies on another page
  // than the one passed in, so that page must be held here until the row has been rebuilt.
  std::unique_ptr<DataPage> target;
  ByteView bytes;
  try {
    const RowSlot slot = page.slot(row);
    if (slot.deleted) return std::nullopt;
    // The row is read where the forward leads, but it is still reported at listedAt, the place of
    // its stub.
    if (slot.forwarded) {
      auto [where, targetPage] = followForwards(database_.file(), format, listedAt);
      target = std::move(targetPage);
      bytes = target->bytes(target->slot(where.row));
    } else {
      bytes = page.bytes(slot);
    }
    fields = reader_.split(bytes);
  } catch (const Error& error) {
    note(number, row, std::string("the row cannot be read: ") + error.what());
    ++rowsLost_;
    return std::nullopt;
  }

  SalvagedRow kept{listedAt, Bytes(bytes.begin(), bytes.end()), {}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Column& column = definition_.columns()[i];
    try {
      // Called only to learn whether the value can be read; the row's bytes are copied as stored.
      reader_.readThrough(column, fields[i]);
    } catch (const Error& error) {
      // Only a long value can be emptied. Any other unreadable column loses the whole row, even if
      // long values before it were already noted.
      if (!column.isLongValue()) {
        note(number, row, "column '" + column.name + "' cannot be read: " + error.what());
        ++rowsLost_;
        return std::nullopt;
      }
      note(number, row, "the long value of column '" + column.name + "' is lost: " + error.what());
      kept.emptiedColumns.push_back(i);
    }
  }
  if (kept.emptiedColumns.empty()) return kept;

  const Bytes empty = inlineLongValue({});
  // The fields only view empty, so it must live until build returns. Their null flags stay as
  // split set them.
  for (std::size_t i : kept.emptiedColumns) fields[i].bytes = empty;
  try {
    kept.bytes = RowBuilder(format, definition_).build(fields);
  } catch (const Error& error) {
    // Fields that overlap in a damaged row can add up to more than it held.
    note(number, row, std::string("the row cannot be written again without its lost long value: ") + error.what());
    ++rowsLost_;
    return std::nullopt;
  }
  return kept;
}

}  // namespace morvane::jet
