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
// allocate, takes each block of 512 KB or more straight from the system,
// giving it back when it is freed, and gives back the free top of its heap
// past 1 MB. By default each thread that allocates gets an arena of its own
// and keeps there what it freed: a large compaction runs up to about twenty
// threads, which would hold several MB more than they use (5 MB at 1.6 GB,
// bench/compact/README.md), for a little time gained where they wait on
// the arenas' locks (a tenth of a second on 1,000 small tables at 250 MB).
// And by default the size from which blocks come from the system
// rises to that of the largest freed: a compaction's plan of a large table
// (megabytes) would then stay in the heap when let go of, and the next
// pass's, shaped otherwise, come on top of it. Below 512 KB, blocks come
// and go too often for the system to map each: a threshold of 256 KB, and
// the heap's top given back from 128 KB, cost the compaction of a 250 MB
// file of long values half as much time again, spent in the kernel
// (bench/compact/README.md). Call it before any thread starts.
void LimitFreedMemoryKept();

}  // namespace morvane::platform

#endif
