#ifndef MORVANE_JET_PAGE_RUNS_H
#define MORVANE_JET_PAGE_RUNS_H

#include <cstdint>

namespace morvane::jet {

// Work on a table's pages is dealt out among threads a run of consecutive
// pages at a time (a check's walk of its rows, the copy's data pages written
// beside the writer), the runs' bounds at multiples of their length. A run
// costs a little beyond its pages (a cursor restricted, a part joined), so a
// large table's runs are long; a small table's are short, so that its pages
// still make enough runs to keep every thread busy: a database may hold
// hundreds of tables of a few megabytes, each worked on after the last.
inline constexpr std::uint32_t kPagesInAShortRun = 16;
inline constexpr std::uint32_t kPagesInALongRun = 64;
// Sixteen long runs.
inline constexpr std::uint32_t kPagesOfALargeTable = 1024;

// Promises: the length of the runs a table of `tablePages` pages is dealt
// out in, a multiple of kPagesInAShortRun.
constexpr std::uint32_t pagesARun(std::uint64_t tablePages) {
  return tablePages < kPagesOfALargeTable ? kPagesInAShortRun : kPagesInALongRun;
}

static_assert(kPagesInALongRun % kPagesInAShortRun == 0);

}  // namespace morvane::jet

#endif
