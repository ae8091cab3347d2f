#ifndef MORVANE_JET_PROGRESS_CALLBACK_H
#define MORVANE_JET_PROGRESS_CALLBACK_H

#include <cstdint>
#include <functional>

namespace morvane::jet {

// Told how far a compaction is: pages done of the total, the total being
// the pages of every pass the compaction makes over its files. Called from
// the compacting thread; the total may grow once (a source found damaged
// takes a repair's passes too), the pages done never go back.
using ProgressCallback = std::function<void(std::uint64_t pagesDone, std::uint64_t pagesTotal)>;

}  // namespace morvane::jet

#endif
