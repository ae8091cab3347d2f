/*
 * Produces usage maps as bytes: a row for a given set of pages, a stored page 1 row refilled for a
 * copy, or a whole new page 1. Bitmaps are filled by fillBits, which asks a predicate about each
 * page covered, so nothing of the former bits survives. An inline bitmap lies within the returned
 * row, while bitmap pages go to `emit` one at a time under numbers obtained from a callback, and
 * the row keeps just those numbers. Storing a returned row is left to the caller.
 */
#include "storage/usage_map_builder.h"

#include <algorithm>

namespace morvane::jet {

namespace {

// Bit k, low bit first, stands for firstPage + k: bit 10 is mask 0x04 of byte 1. The predicate is
// called once per bit, with numbers that may lie past the file's end or past 32 bits.
void fillBits(std::span<std::uint8_t> bitmap, std::uint64_t firstPage,
              const std::function<bool(std::uint64_t)>& isMarked) {
  std::fill(bitmap.begin(), bitmap.end(), 0);
  for (std::size_t bit = 0; bit < bitmap.size() * 8; ++bit)
    if (isMarked(firstPage + bit)) bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

Bytes freshBitmapPage(const Format& format) {
  Bytes page(format.pageSize, 0);
  page[0] = static_cast<std::uint8_t>(PageType::UsageBitmap);
  page[kPageMarkOffset] = kPageMark;
  return page;
}

// The bitmap bytes of each map on page 1 of a new file: Jet 3 (2 KB pages)
// has 128, Jet 4 and ACE 64.
std::size_t newFilePageOneBitmapBytes(const Format& format) { return format.pageSize == 2048 ? 128 : 64; }

}  // namespace

Bytes buildUsageMap(const Format& format, std::size_t rowSize, const PageSet& marked,
                    const std::function<PageNumber()>& allocate, const PageSink& emit) {
  // A shorter row would make the unsigned subtraction below wrap, and any set would then seem to
  // fit inline.
  if (rowSize < kInlineBitmapOffset)
    throw Error(ErrorKind::Internal, "a usage map row of " + std::to_string(rowSize) + " bytes");
  auto isMarked = [&](std::uint64_t page) { return marked.contains(page); };
  Bytes row(rowSize, 0);
  const PageNumber first = marked.empty() ? 0 : *marked.begin();
  // The distance from the first marked page decides, not the page number itself. A 69-byte row has
  // 64 bitmap bytes, or 512 bits, so starting at page 1000 it reaches 1511; marking 1512 as well
  // forces a reference map.
  if (marked.empty() || marked.last() - first < (rowSize - kInlineBitmapOffset) * 8) {
    row[0] = kInlineMap;
    writeU32(row, kInlineMapStartOffset, first);
    fillBits(std::span(row).subspan(kInlineBitmapOffset), first, isMarked);
    return row;
  }
  row[0] = kReferenceMap;
  const std::uint64_t perBitmap = pagesPerBitmapPage(format.pageSize);
  const std::size_t slots = referenceSlotCount(rowSize);
  // Tested before any number is allocated, so a failure here emits nothing. A 69-byte row has 17
  // slots, which with 4096-byte pages reach page 556511.
  if (marked.last() / perBitmap >= slots)
    throw Error(
        ErrorKind::Unsupported,
        "a usage map of " + std::to_string(rowSize) + " bytes cannot reach page " + std::to_string(marked.last()));
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t firstPage = slot * perBitmap;
    if (firstPage > marked.last()) break;
    const std::optional<PageNumber> inSlot = marked.firstFrom(static_cast<PageNumber>(firstPage));
    // A slot with no marked page stays 0 and uses up no page number. With 4096-byte pages, marking
    // 5 and 70000 fills slots 0 and 2 and leaves slot 1, pages 32736 to 65471, empty.
    if (!inSlot || *inSlot >= firstPage + perBitmap) continue;
    const PageNumber number = allocate();
    writeU32(row, referenceSlotOffset(slot), number);
    Bytes page = freshBitmapPage(format);
    fillBits(std::span(page).subspan(kBitmapPageHeaderSize), firstPage, isMarked);
    emit(number, std::move(page));
  }
  return row;
}

Bytes rebuildPageOneMap(const Format& format, PageFile& file, const Bytes& stored, std::uint32_t pageCount,
                        const std::function<PageNumber(PageNumber)>& bitmapPage,
                        const std::function<bool(std::uint64_t)>& isMarked, const PageSink& emit) {
  Bytes row = stored;
  if (row.at(0) == kInlineMap) {
    requireRange(row, kInlineMapStartOffset, 4, "usage map start page");
    // The stored start page is dropped and the bitmap counts from page 0. Pages beyond the row's
    // reach go unrecorded without an error, unlike in the reference branch.
    writeU32(row, kInlineMapStartOffset, 0);
    fillBits(std::span(row).subspan(kInlineBitmapOffset), 0, isMarked);
    return row;
  }
  const std::uint64_t perBitmap = pagesPerBitmapPage(format.pageSize);
  const std::size_t slots = referenceSlotCount(row.size());
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t firstPage = slot * perBitmap;
    // Slots past the source's end were never read (usage_map.h): kept as
    // they are, unless the copy reaches where they stand.
    if (firstPage >= file.pageCount()) {
      // With 4096-byte pages, a source of 30000 pages and a copy of 33000 fail at slot 1, which
      // starts at page 32736. Bitmap pages of earlier slots may already have been emitted by then.
      if (firstPage < pageCount)
        throw Error(ErrorKind::Unsupported,
                    "the usage map of page 1 has no bitmap page for pages from " + std::to_string(firstPage));
      continue;
    }
    const PageNumber source = readU32(row, referenceSlotOffset(slot), "usage map page");
    if (source == 0) {
      // An empty slot is acceptable only when its range starts at or past the copy's end.
      if (firstPage < pageCount)
        throw Error(ErrorKind::Unsupported,
                    "the usage map of page 1 has no bitmap page for pages from " + std::to_string(firstPage));
      continue;
    }
    const PageNumber moved = bitmapPage(source);
    writeU32(row, referenceSlotOffset(slot), moved);
    // Starts from the source's bitmap page so that its four header bytes carry over; the bits
    // after them are all replaced.
    Bytes content = *file.page(source);
    fillBits(std::span(content).subspan(kBitmapPageHeaderSize), firstPage, isMarked);
    emit(moved, std::move(content));
  }
  return row;
}

Bytes freshPageOneMaps(const Format& format, std::uint32_t pageCount) {
  const std::size_t newFileRow = kInlineBitmapOffset + newFilePageOneBitmapBytes(format);
  // Row 0 may take what is left once row 1 has its share of the page.
  DataPageBuilder rowOneAlone(format);
  // A trial page holding just row 1 measures how wide row 0 may become.
  rowOneAlone.add(Bytes(newFileRow));
  const std::size_t widest = rowOneAlone.room();
  DataPageBuilder page(format);
  // The extra byte makes the bitmap reach past the end even when pageCount is a multiple of 8:
  // 1000 pages give 126 bitmap bytes, whose last 8 bits mark pages 1000 to 1007 free.
  const std::size_t pastTheEnd = kInlineBitmapOffset + std::size_t{pageCount} / 8 + 1;
  Bytes global(std::min(std::max(newFileRow, pastTheEnd), widest), 0);
  global[0] = kInlineMap;
  fillBits(std::span(global).subspan(kInlineBitmapOffset), 0, [&](std::uint64_t p) { return p >= pageCount; });
  Bytes second(newFileRow, 0);
  second[0] = kInlineMap;
  // The order of these two calls sets the row numbers: the global map has to be row 0, where
  // pageOneMapRows looks first.
  page.add(global);
  page.add(second);
  return page.finish(kGlobalUsageMapPage);
}

}  // namespace morvane::jet
