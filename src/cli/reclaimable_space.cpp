/*
 * Estimates what a compaction gives back: unreachable pages at full page size, plus the bytes past
 * the last whole page.
 */
#include "reclaimable_space.h"

namespace morvane::cli {

ReclaimableSpace EstimateReclaimableSpace(jet::Database& database, const jet::PageOwnership& ownership) {
  ReclaimableSpace space;
  space.pages = ownership.unreachablePages();
  space.bytes = space.pages * database.pageSize() +
                (database.fileSize() - std::uint64_t{database.pageCount()} * database.pageSize());
  return space;
}

}  // namespace morvane::cli
