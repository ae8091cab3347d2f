#include "process_memory.h"

#include <malloc.h>

namespace morvane::platform {

bool TrimWorkingSet() { return false; }

void LimitFreedMemoryKept() {
  mallopt(M_ARENA_MAX, 2);
  // Setting it also keeps it from rising.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
}

}  // namespace morvane::platform
