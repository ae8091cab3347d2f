#ifndef MORVANE_JET_COPY_VERIFIER_H
#define MORVANE_JET_COPY_VERIFIER_H

#include "compact/compaction_plan.h"
#include "compact/copy_digest.h"

namespace morvane::jet {

// Requires: `copy` is the compaction of `source` by `plan`, both open, and
// was written with `pageCount` pages; `expected` what the rewriter digested
// of the source as it wrote the copy.
// Promises: returns when the copy holds what the source held, the copy read
// back through the reader and the source's rows and entries taken from
// `expected` (the source is not read again): the same format, code page,
// sort order and encoding; the same catalog (table ids mapped, the rows of
// tables a repair lost left out); per table the same columns and indexes,
// the rows the plan places, in its order and at its places, each field's
// stored bytes the plan's bytes for the row (long values by their data,
// object ids mapped); per index the plan's entries, keys equal byte for byte
// (object ids mapped), each naming the copy of its row, a live row, in Jet's
// order (key bytes, then row pointer).
// Otherwise Error naming the first difference.
void verifyCopy(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount,
                const ExpectedCopy& expected);

}  // namespace morvane::jet

#endif
