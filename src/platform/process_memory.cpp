#include "process_memory.h"

#include <malloc.h>

namespace morvane::platform {

bool TrimWorkingSet() { return false; }

void ShareHeapArenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace morvane::platform
