#include "read/forwarded_row.h"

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

}  // namespace morvane::jet
