#include "read/row_cursor.h"

#include <set>

namespace morvane::jet {

std::pair<RowPointer, std::unique_ptr<DataPage>> followForwards(PageFile& file, const Format& format,
                                                                RowPointer start) {
  std::set<RowPointer> seen;
  RowPointer at = start;
  for (;;) {
    auto page = std::make_unique<DataPage>(format, file.page(at.page));
    if (!page->isDataPage())
      throw Error(ErrorKind::Corrupt,
                  "row " + std::to_string(at.row) + " of page " + std::to_string(at.page) + " is not on a data page");
    const RowSlot slot = page->slot(at.row);
    if (!slot.forwarded) return {at, std::move(page)};
    if (!seen.insert(at).second)
      throw Error(ErrorKind::Corrupt,
                  "forwarded row " + std::to_string(start.row) + " of page " + std::to_string(start.page) + " loops");
    at = readRowPointer(page->bytes(slot), 0, "forwarded row pointer");
  }
}

RowCursor::RowCursor(PageFile& file, const Format& format, const TableDefinition& definition,
                     std::uint16_t databaseCodePage, PastEnd pastEnd)
    : file_(file),
      format_(format),
      definition_(definition),
      longValues_(file, format),
      reader_(format, definition, databaseCodePage, longValues_),
      owned_(UsageMap::read(file, format, definition.ownedMap())) {
  if (owned_.pagesPastEnd() > 0 && pastEnd == PastEnd::Refused)
    throw Error(
        ErrorKind::Corrupt,
        "the table's usage map marks " + std::to_string(owned_.pagesPastEnd()) + " pages past the end of the file");
}

bool RowCursor::next() {
  for (;;) {
    if (!page_) {
      if (pageIndex_ >= owned_.pages().size()) return false;
      const PageNumber number = owned_.pages()[pageIndex_++];
      auto candidate = std::make_unique<DataPage>(format_, file_.page(number));
      if (!candidate->holdsRowsOf(definition_.page())) continue;
      if (!candidate->rowTableFits()) {
        position_ = RowPointer{number, 0};
        throw Error(
            ErrorKind::Corrupt,
            "the page claims " + std::to_string(candidate->rowCount()) + " rows, more than its row table can hold");
      }
      page_ = std::move(candidate);
      nextRow_ = 0;
    }
    const PageNumber pageNumber = static_cast<PageNumber>(owned_.pages()[pageIndex_ - 1]);
    if (nextRow_ >= page_->rowCount()) {
      page_.reset();
      continue;
    }
    const unsigned row = nextRow_++;
    position_ = RowPointer{pageNumber, static_cast<std::uint8_t>(row)};
    const RowSlot slot = page_->slot(row);
    if (slot.deleted) continue;
    if (slot.forwarded) {
      auto [where, targetPage] = followForwards(file_, format_, position_);
      target_ = std::move(targetPage);
      storedAt_ = where;
      bytes_ = target_->bytes(target_->slot(where.row));
    } else {
      storedAt_ = position_;
      bytes_ = page_->bytes(slot);
    }
    return true;
  }
}

}  // namespace morvane::jet
