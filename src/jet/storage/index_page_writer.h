#ifndef MORVANE_JET_INDEX_PAGE_WRITER_H
#define MORVANE_JET_INDEX_PAGE_WRITER_H

#include <vector>

#include "storage/index_tree.h"

namespace morvane::jet {

// Requires: `page` is an index page of `format` (layout in index_page_format.h);
// `entries` are whole entries in order (key and row pointer, and on a node
// page the child after them).
// Promises: the page holds exactly `entries`, in the prefix form its header
// already had or, when they no longer all share that prefix, the longest
// one they share; its free space is adjusted. The page header's links are
// left as they are. Error when the entries do not fit the page.
void writeIndexPageEntries(const Format& format, Bytes& page, const std::vector<ByteView>& entries);

}  // namespace morvane::jet

#endif
