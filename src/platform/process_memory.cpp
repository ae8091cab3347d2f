#include "process_memory.h"

#include <malloc.h>

namespace morvane::platform {

bool TrimWorkingSet() { return false; }

void LimitFreedMemoryKept() {
  mallopt(M_ARENA_MAX, 2);
  // Setting either keeps both from rising.
  mallopt(M_MMAP_THRESHOLD, 512 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace morvane::platform
