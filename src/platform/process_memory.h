#ifndef MORVANE_PLATFORM_PROCESS_MEMORY_H
#define MORVANE_PLATFORM_PROCESS_MEMORY_H

namespace morvane::platform {

// Asks the system to take as many pages as it can from the process's working
// set, which only systems of the Windows NT family can do on request.
// Promises: returns true when a trim was asked for (an NT-family system),
// false where there is no such request (Linux, where the kernel reclaims pages
// by itself under memory pressure). A failed request is not reported.
bool TrimWorkingSet();

// Promises: the C library's heap keeps two arenas, however many threads
// allocate, and takes each block of 256 KB or more straight from the system,
// giving it back when it is freed. By default each thread that allocates
// gets an arena of its own and keeps there what it freed: a large
// compaction runs up to about twenty threads, which would hold several MB
// more than they use (5 MB at 1.6 GB, bench/compact/README.md), for no time
// gained. And by default the size from which blocks come from the system
// rises to that of the largest freed: a compaction's plan of a large table
// (megabytes) would then stay in the heap when let go of, and the next
// pass's, shaped otherwise, come on top of it. Call it before any thread
// starts.
void LimitFreedMemoryKept();

}  // namespace morvane::platform

#endif
