#ifndef MORVANE_JET_USAGE_MAP_BUILDER_H
#define MORVANE_JET_USAGE_MAP_BUILDER_H

#include <functional>
#include <vector>

#include "storage/data_page_builder.h"
#include "storage/usage_map.h"

namespace morvane::jet {

// Requires: `rowSize` is the length of the map's row as stored (the copy
// keeps it, so the row fits where it was).
// Promises: a map row (layout in usage_map.h) marking exactly `marked`:
// inline, starting at the first marked page (page 0 when none), when its
// bitmap reaches the last; otherwise a reference map, as Jet makes one that
// outgrows its row, whose bitmap pages take numbers from `allocate` and are
// passed to `emit`. Error when not even a reference map of this length
// reaches the last page.
Bytes buildUsageMap(const Format& format, std::size_t rowSize, const PageSet& marked,
                    const std::function<PageNumber()>& allocate, const PageSink& emit);

// Requires: `stored` is one of the two map rows of page 1 as stored, of its
// kind; `bitmapPage` gives the copy's number of each bitmap page it names;
// `isMarked` says which pages of the copy the row marks.
// Promises: the row of the same kind and length marking exactly those pages
// it covers, its bitmap pages passed to `emit`; Error when a reference map
// lacks a bitmap page for a page `pageCount` makes it cover.
Bytes rebuildPageOneMap(const Format& format, PageFile& file, const Bytes& stored, std::uint32_t pageCount,
                        const std::function<PageNumber(PageNumber)>& bitmapPage,
                        const std::function<bool(std::uint64_t)>& isMarked, const PageSink& emit);

// Requires: `pageCount` the pages of the copy being made.
// Promises: page 1 made anew, for a copy whose source's page 1 holds no
// readable maps: row 0 the global map, inline from page 0, marking free
// every page it covers from `pageCount` on (as long as a new file's, or
// longer so as to reach past the end while the page has room; pages it
// does not cover count as in use); row 1 an empty map as long as a new
// file's.
Bytes freshPageOneMaps(const Format& format, std::uint32_t pageCount);

}  // namespace morvane::jet

#endif
