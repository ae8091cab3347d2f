#ifndef MORVANE_JET_COPY_VERIFIER_H
#define MORVANE_JET_COPY_VERIFIER_H

#include "compact/compaction_plan.h"

namespace morvane::jet {

// Requires: `copy` is the compaction of `source` by `plan`, both open, and
// was written with `pageCount` pages.
// Promises: returns when the copy holds what the source held, read back
// through the reader: the same format, code page, sort order and encoding;
// the same catalog (table ids mapped, the rows of tables a repair lost
// left out); per table the same columns and
// indexes, the rows the plan places in its order with the values the plan's
// bytes for them give (object ids mapped); per index the plan's entries, keys equal byte for byte (object ids
// mapped), each naming the copy of its row, a live row, in Jet's order (key
// bytes, then row pointer).
// Otherwise Error naming the first difference.
void verifyCopy(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount);

}  // namespace morvane::jet

#endif
