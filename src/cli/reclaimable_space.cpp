#include "reclaimable_space.h"

namespace morvane::cli {

ReclaimableSpace EstimateReclaimableSpace(jet::Database& database, const jet::PageOwnership& ownership) {
  jet::PageFile& file = database.file();
  ReclaimableSpace space;
  space.pages = ownership.unreachablePages();
  space.bytes = space.pages * file.pageSize() + (file.fileSize() - std::uint64_t{file.pageCount()} * file.pageSize());
  return space;
}

}  // namespace morvane::cli
