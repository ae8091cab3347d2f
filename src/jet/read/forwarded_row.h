#ifndef MORVANE_JET_FORWARDED_ROW_H
#define MORVANE_JET_FORWARDED_ROW_H

#include <memory>
#include <utility>

#include "base/format.h"
#include "storage/data_page.h"
#include "storage/page_file.h"

namespace morvane::jet {

// Requires: a data page. Promises: where the row listed at `start` really
// lives, following forwarding stubs (at most as many as the file has pages),
// with its page; Error when a stub points outside the file or the chain loops.
std::pair<RowPointer, std::unique_ptr<DataPage>> followForwards(PageFile& file, const Format& format,
                                                                RowPointer start);

}  // namespace morvane::jet

#endif
