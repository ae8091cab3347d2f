#ifndef MORVANE_CLI_RECLAIMABLE_SPACE_H
#define MORVANE_CLI_RECLAIMABLE_SPACE_H

#include <cstdint>

#include "jet/database.h"
#include "jet/page_ownership.h"

namespace morvane::cli {

// What a compaction of a database could give back, as the reader sees it.
struct ReclaimableSpace {
  std::uint64_t pages = 0;  // whole pages nothing in the catalog reaches
  std::uint64_t bytes = 0;  // those pages, plus any partial page at the end
};

// Requires: `ownership` built from `database`.
// Promises: the estimate; the compacted file is about fileSize() - bytes long
// (a compaction may add little, such as a page per table it rebuilds).
ReclaimableSpace EstimateReclaimableSpace(jet::Database& database, const jet::PageOwnership& ownership);

}  // namespace morvane::cli

#endif
