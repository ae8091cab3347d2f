#include "compact/source_beside.h"

#include "base/work_in_order.h"
#include "jet/error.h"
#include "storage/page_file.h"

namespace morvane::jet {

void SourceOpenings::GiveBack::operator()(Database* opening) const {
  std::unique_ptr<Database> given(opening);
  if (!lender) return;
  std::lock_guard<std::mutex> hold(lender->mutex_);
  lender->idle_.push_back(std::move(given));
}

SourceOpenings::Lent SourceOpenings::lend(const std::shared_ptr<SourceOpenings>& openings) {
  {
    std::lock_guard<std::mutex> hold(openings->mutex_);
    if (!openings->idle_.empty()) {
      Lent lent(openings->idle_.back().release(), GiveBack{openings});
      openings->idle_.pop_back();
      return lent;
    }
  }
  return Lent(openings->open_().release(), GiveBack{openings});
}

std::shared_ptr<SourceOpenings> openingsOf(const Database& source, const std::filesystem::path& path,
                                           const std::optional<std::string>& password) {
  return std::make_shared<SourceOpenings>(
      [&source, path, password] { return Database::openBeside(source, path, password); });
}

OpeningBeside openBeside(const SourceBeside& beside) {
  OpeningBeside opening;
  opening.source = SourceOpenings::lend(beside.openings);
  opening.source->file().limitCache(PageFile::kOnePassCachedPages);
  if (beside.watchReading) opening.watching = beside.watchReading(opening.source->file());
  return opening;
}

void workOnTableInOrder(const SourceBeside& beside, const TableDefinition& definition, std::size_t count,
                        std::size_t ahead, const TableWorker& worker,
                        const std::function<void(std::size_t item)>& inTurn,
                        const std::function<void(std::size_t item)>& take) {
  std::vector<OpeningBeside> openings(beside.threads);
  workInOrder(
      count, beside.threads, ahead,
      [&](unsigned thread) -> std::function<void(std::size_t)> {
        OpeningBeside& opening = openings[thread];
        try {
          opening = openBeside(beside);
        } catch (const Error&) {
          return {};
        }
        return worker(*opening.source, definition);
      },
      inTurn, take);
}

}  // namespace morvane::jet
