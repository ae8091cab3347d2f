#include "storage/usage_map.h"

#include <algorithm>
#include <bit>

namespace morvane::jet {

PageSet PageSet::of(std::vector<PageNumber> pages) {
  // Sorting and dropping duplicates are both needed, since add throws on a page equal to or below
  // the last one added.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  PageSet set;
  for (PageNumber page : pages) set.add(page);
  return set;
}

void PageSet::add(PageNumber page) {
  if (count_ == 0) {
    // Rounded down to a multiple of 64 so that word and bit follow from one subtraction: a first
    // page of 130 gives first_ 128 and sets bit 2 of word 0.
    first_ = page / 64 * 64;
  } else if (page < end_) {
    throw Error(ErrorKind::Internal, "pages were added to a set out of their order");
  }
  const std::size_t word = (page - first_) / 64;
  // Grown by an eighth, not doubled: a set as large as a table's pages is
  // held while the next grows, and it is read far more than it grows.
  if (word >= words_.capacity()) words_.reserve(word + 1 + words_.capacity() / 8);
  // Words skipped over are filled with zeros, so a gap between two pages reads as unmarked.
  if (word >= words_.size()) words_.resize(word + 1);
  words_[word] |= std::uint64_t{1} << ((page - first_) % 64);
  end_ = page + 1;
  ++count_;
}

bool PageSet::contains(std::uint64_t page) const {
  if (count_ == 0 || page < first_ || page >= end_) return false;
  return (words_[(page - first_) / 64] >> ((page - first_) % 64) & 1u) != 0;
}

PageNumber PageSet::next(PageNumber page) const {
  if (page >= end_) return end_;
  page = std::max(page, first_);
  std::size_t word = (page - first_) / 64;
  // Masks off the pages before `page` in its own word: with first_ 128 and page 133, the shift by
  // 5 clears the bits of 128 to 132.
  std::uint64_t bits = words_[word] & (~std::uint64_t{0} << ((page - first_) % 64));
  while (bits == 0) {
    if (++word == words_.size()) return end_;
    bits = words_[word];
  }
  return first_ + static_cast<PageNumber>(word * 64 + static_cast<unsigned>(std::countr_zero(bits)));
}

std::vector<PageNumber> PageSet::runsHolding(PageNumber runLength) const {
  std::vector<PageNumber> runs;
  for (PageNumber page = count_ == 0 ? end_ : next(first_); page != end_;) {
    const std::uint64_t first = page / runLength * std::uint64_t{runLength};
    runs.push_back(static_cast<PageNumber>(first));
    const std::uint64_t nextRun = first + runLength;
    page = nextRun >= end_ ? end_ : next(static_cast<PageNumber>(nextRun));
  }
  return runs;
}

PageSet::Iterator PageSet::begin() const { return Iterator(this, count_ == 0 ? end_ : next(first_)); }

PageSet::Iterator& PageSet::Iterator::operator++() {
  page_ = set_->next(page_ + 1);
  return *this;
}

void UsageMap::addBits(ByteView bitmap, std::uint64_t firstPage, std::uint32_t pageCount) {
  for (std::size_t i = 0; i < bitmap.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool marked = (bitmap[i] & (1u << bit)) != 0;
      // Computed in 64 bits so that a map starting near the top of the 32-bit range does not wrap
      // round to low page numbers. The cast below loses nothing, as it is reached only for pages
      // under pageCount.
      const std::uint64_t page = firstPage + i * 8 + static_cast<unsigned>(bit);
      if (page >= pageCount)
        ++(marked ? pagesPastEnd_ : unmarkedPastEnd_);
      else if (marked)
        pages_.add(static_cast<PageNumber>(page));
    }
  }
}

UsageMap UsageMap::read(PageFile& file, const Format& format, RowPointer where) {
  if (where.page == 0) throw Error(ErrorKind::Corrupt, "a usage map points at page 0");
  DataPage holder(format, file.page(where.page));
  if (!holder.isDataPage())
    throw Error(ErrorKind::Corrupt, "the usage map at page " + std::to_string(where.page) + " is not on a data page");
  ByteView row = holder.bytes(holder.slot(where.row));
  UsageMap map;
  map.raw_.assign(row.begin(), row.end());
  const std::uint8_t type = readU8(row, 0, "usage map type");
  if (type == kInlineMap) {
    map.kind_ = Kind::Inline;
    const std::uint32_t first = readU32(row, kInlineMapStartOffset, "usage map start page");
    map.addBits(row.subspan(kInlineBitmapOffset), first, file.pageCount());
  } else if (type == kReferenceMap) {
    map.kind_ = Kind::Reference;
    const std::uint64_t pagesPerBitmap = pagesPerBitmapPage(format.pageSize);
    for (std::size_t i = 0; i < referenceSlotCount(row.size()); ++i) {
      // With 4096-byte pages a bitmap page covers 32736 pages, so for a file of 40000 pages slots
      // 0 and 1 are read and the loop ends at slot 2. Maps on other pages have all their slots
      // read.
      if (where.page == kGlobalUsageMapPage && i * pagesPerBitmap >= file.pageCount()) break;
      const PageNumber bitmapPage = readU32(row, referenceSlotOffset(i), "usage map page");
      // An empty slot still advances i, so later slots keep their page ranges; its own range is
      // left out of both past-end counts.
      if (bitmapPage == 0) continue;
      PageRef bitmap = file.page(bitmapPage);
      if ((*bitmap)[0] != static_cast<std::uint8_t>(PageType::UsageBitmap))
        throw Error(ErrorKind::Corrupt, "usage map page " + std::to_string(bitmapPage) + " is not a bitmap page");
      map.bitmapPages_.push_back(bitmapPage);
      map.addBits(ByteView(*bitmap).subspan(kBitmapPageHeaderSize), i * pagesPerBitmap, file.pageCount());
    }
  } else {
    throw Error(ErrorKind::Corrupt,
                "usage map at page " + std::to_string(where.page) + " has unknown type " + std::to_string(type));
  }
  return map;
}

bool UsageMap::contains(PageNumber page) const { return pages_.contains(page); }

bool holdsPageOneMaps(PageFile& file, const Format& format) {
  if (file.pageCount() <= kGlobalUsageMapPage) return false;
  try {
    // The maps are discarded, as what counts is whether reading them throws. One unreadable row is
    // enough for false, and so is an Error while listing the rows.
    for (RowPointer where : pageOneMapRows(file, format)) (void)UsageMap::read(file, format, where);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::vector<RowPointer> pageOneMapRows(PageFile& file, const Format& format) {
  const DataPage page(format, file.page(kGlobalUsageMapPage));
  std::vector<RowPointer> rows{RowPointer{kGlobalUsageMapPage, 0}};
  if (page.rowCount() > 1) rows.push_back(RowPointer{kGlobalUsageMapPage, 1});
  return rows;
}

}  // namespace morvane::jet
