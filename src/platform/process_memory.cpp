/*
 * Reports that no trim was requested, without making a system call.
 */
#include "process_memory.h"

namespace morvane::platform {

bool TrimWorkingSet() { return false; }

}  // namespace morvane::platform
