#include "compact/source_beside.h"

#include <vector>

#include "base/work_in_order.h"
#include "jet/error.h"
#include "storage/page_file.h"

namespace morvane::jet {

OpeningBeside openBeside(const SourceBeside& beside, PageNumber table) {
  OpeningBeside opening;
  opening.source = beside.openSource();
  opening.source->file().limitCache(PageFile::kOnePassCachedPages);
  if (beside.watchReading) opening.watching = beside.watchReading(opening.source->file());
  for (const CatalogEntry* entry : opening.source->tables(true))
    if (entry->definitionPage() == table) opening.definition = &opening.source->definition(*entry);
  return opening;
}

void workOnTableInOrder(const SourceBeside& beside, Database& source, const TableDefinition& definition,
                        std::size_t count, std::size_t ahead, const TableWorker& worker,
                        const std::function<void(std::size_t item)>& take) {
  std::vector<OpeningBeside> openings(beside.threads);
  std::function<void(std::size_t)> inTurn;  // made when the caller first does an item
  workInOrder(
      count, beside.threads, ahead,
      [&](unsigned thread) -> std::function<void(std::size_t)> {
        OpeningBeside& opening = openings[thread];
        try {
          opening = openBeside(beside, definition.page());
        } catch (const Error&) {
          return {};
        }
        if (!opening.definition) return {};
        return worker(*opening.source, *opening.definition);
      },
      [&](std::size_t item) {
        if (!inTurn) inTurn = worker(source, definition);
        inTurn(item);
      },
      take);
}

}  // namespace morvane::jet
