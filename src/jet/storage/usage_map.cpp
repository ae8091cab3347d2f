#include "storage/usage_map.h"

#include <algorithm>

namespace morvane::jet {

namespace {
constexpr std::uint8_t kInline = 0;
constexpr std::uint8_t kReference = 1;
constexpr std::size_t kBitmapPageHeader = 4;
}  // namespace

void UsageMap::addBits(ByteView bitmap, std::uint64_t firstPage, std::uint32_t pageCount) {
  for (std::size_t i = 0; i < bitmap.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool marked = (bitmap[i] & (1u << bit)) != 0;
      const std::uint64_t page = firstPage + i * 8 + static_cast<unsigned>(bit);
      if (page >= pageCount)
        ++(marked ? pagesPastEnd_ : unmarkedPastEnd_);
      else if (marked)
        pages_.push_back(static_cast<PageNumber>(page));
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
  if (type == kInline) {
    map.kind_ = Kind::Inline;
    const std::uint32_t first = readU32(row, 1, "usage map start page");
    map.addBits(row.subspan(5), first, file.pageCount());
  } else if (type == kReference) {
    map.kind_ = Kind::Reference;
    const std::uint64_t pagesPerBitmap = (std::uint64_t{format.pageSize} - kBitmapPageHeader) * 8;
    for (std::size_t i = 0; 1 + 4 * (i + 1) <= row.size(); ++i) {
      if (where.page == kGlobalUsageMapPage && i * pagesPerBitmap >= file.pageCount()) break;
      const PageNumber bitmapPage = readU32(row, 1 + 4 * i, "usage map page");
      if (bitmapPage == 0) continue;
      PageRef bitmap = file.page(bitmapPage);
      if ((*bitmap)[0] != static_cast<std::uint8_t>(PageType::UsageBitmap))
        throw Error(ErrorKind::Corrupt, "usage map page " + std::to_string(bitmapPage) + " is not a bitmap page");
      map.bitmapPages_.push_back(bitmapPage);
      map.addBits(ByteView(*bitmap).subspan(kBitmapPageHeader), i * pagesPerBitmap, file.pageCount());
    }
  } else {
    throw Error(ErrorKind::Corrupt,
                "usage map at page " + std::to_string(where.page) + " has unknown type " + std::to_string(type));
  }
  return map;
}

bool UsageMap::contains(PageNumber page) const { return std::binary_search(pages_.begin(), pages_.end(), page); }

bool holdsPageOneMaps(PageFile& file, const Format& format) {
  if (file.pageCount() <= kGlobalUsageMapPage) return false;
  try {
    const DataPage page(format, file.page(kGlobalUsageMapPage));
    for (std::uint8_t row = 0; row < 2 && (row == 0 || row < page.rowCount()); ++row)
      (void)UsageMap::read(file, format, RowPointer{kGlobalUsageMapPage, row});
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace morvane::jet
