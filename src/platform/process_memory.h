#ifndef MORVANE_PLATFORM_PROCESS_MEMORY_H
#define MORVANE_PLATFORM_PROCESS_MEMORY_H

namespace morvane::platform {

// Asks the system to take as many pages as it can from the process's working
// set, which only systems of the Windows NT family can do on request.
// Promises: returns true when a trim was asked for (an NT-family system),
// false where there is no such request (Linux, where the kernel reclaims pages
// by itself under memory pressure). A failed request is not reported.
bool TrimWorkingSet();

}  // namespace morvane::platform

#endif
