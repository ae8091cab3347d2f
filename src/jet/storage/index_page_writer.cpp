/*
 * Rewrites the entry area of an index page in place from a list of whole entries. The old extent
 * is measured from the bitmap and the prefix taken from the header before either is overwritten,
 * since the new free space and prefix derive from them. The size check comes before the first
 * write, so entries that do not fit leave the page untouched.
 */
#include "storage/index_page_writer.h"

#include <algorithm>
#include <bit>

namespace morvane::jet {

void writeIndexPageEntries(const Format& format, Bytes& page, const std::vector<ByteView>& whole) {
  const std::size_t entriesStart = indexEntriesStart(format);
  // The entries end where the bitmap's last bit is set.
  const std::size_t oldUsed = [&] {
    ByteView mask = subView(page, format.indexEntryMaskOffset, format.indexEntryMaskSize, "index entry bitmap");
    const auto last = std::find_if(mask.rbegin(), mask.rend(), [](std::uint8_t byte) { return byte != 0; });
    if (last == mask.rend()) return std::size_t{0};
    const auto byte = static_cast<std::size_t>(mask.rend() - last - 1);
    // Byte 2 holding 0x14 as the last nonzero byte gives 2 * 8 + 5 - 1 = 20 used bytes.
    return byte * 8 + static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(*last))) - 1;
  }();

  std::size_t prefix = whole.empty() ? 0 : readIndexPrefixLength(format, page);
  // The prefix can only shrink here: a header value of 5 with entries sharing 3 bytes gives 3.
  for (ByteView entry : whole) {
    std::size_t shared = 0;
    while (shared < prefix && shared < entry.size() && shared < whole.front().size() &&
           entry[shared] == whole.front()[shared])
      ++shared;
    prefix = shared;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) used += whole[i].size() - (i == 0 ? 0 : prefix);
  // An end at used needs a bit of its own, so used must stay below the bitmap's bit count.
  if (entriesStart + used > page.size() || used >= format.indexEntryMaskSize * 8)
    throw Error(ErrorKind::Internal, "the entries do not fit their index page");

  writeIndexPrefixLength(format, page, prefix);
  const auto freeSpace =
      static_cast<std::uint16_t>(readU16(page, kPageFreeSpaceOffset, "index free space") + oldUsed - used);
  writeU16(page, kPageFreeSpaceOffset, freeSpace);

  auto mask = std::span(page).subspan(format.indexEntryMaskOffset, format.indexEntryMaskSize);
  std::fill(mask.begin(), mask.end(), 0);
  std::size_t end = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const std::size_t skip = i == 0 ? 0 : prefix;
    std::copy(whole[i].begin() + static_cast<std::ptrdiff_t>(skip), whole[i].end(),
              page.begin() + static_cast<std::ptrdiff_t>(entriesStart + end));
    end += whole[i].size() - skip;
    mask[end / 8] |= static_cast<std::uint8_t>(1u << (end % 8));
  }
  // Bytes past the last entry keep what they held when the entries shrank:
  // readers go by the bitmap.
}

}  // namespace morvane::jet
