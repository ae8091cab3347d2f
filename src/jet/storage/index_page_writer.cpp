#include "storage/index_page_writer.h"

#include <algorithm>

namespace morvane::jet {

namespace {

constexpr std::size_t kFreeSpaceOffset = 2;

std::size_t readPrefixLength(const Format& format, ByteView page) {
  return format.indexPrefixLengthSize == 1 ? readU8(page, format.indexPrefixLengthOffset, "index prefix length")
                                           : readU16(page, format.indexPrefixLengthOffset, "index prefix length");
}

}  // namespace

void writeIndexPageEntries(const Format& format, Bytes& page, const std::vector<IndexPageEntry>& entries) {
  const bool isNode = page[0] == static_cast<std::uint8_t>(PageType::IndexNode);
  std::vector<Bytes> whole;
  for (const IndexPageEntry& entry : entries) {
    Bytes bytes = entry.bytes;
    if (isNode)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(entry.child >> (24 - 8 * i)));
    whole.push_back(std::move(bytes));
  }
  const std::size_t entriesStart = format.indexEntryMaskOffset + format.indexEntryMaskSize;
  const std::size_t oldUsed = [&] {
    std::size_t used = 0;
    ByteView mask = subView(page, format.indexEntryMaskOffset, format.indexEntryMaskSize, "index entry bitmap");
    for (std::size_t bit = 0; bit < mask.size() * 8; ++bit)
      if (mask[bit / 8] & (1u << (bit % 8))) used = bit;
    return used;
  }();

  std::size_t prefix = whole.empty() ? 0 : readPrefixLength(format, page);
  for (const Bytes& entry : whole) {
    std::size_t shared = 0;
    while (shared < prefix && shared < entry.size() && shared < whole.front().size() &&
           entry[shared] == whole.front()[shared])
      ++shared;
    prefix = shared;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) used += whole[i].size() - (i == 0 ? 0 : prefix);
  if (entriesStart + used > page.size() || used >= format.indexEntryMaskSize * 8)
    throw Error(ErrorKind::Internal, "the entries do not fit their index page");

  if (format.indexPrefixLengthSize == 1) {
    page[format.indexPrefixLengthOffset] = static_cast<std::uint8_t>(prefix);
  } else {
    page[format.indexPrefixLengthOffset] = static_cast<std::uint8_t>(prefix);
    page[format.indexPrefixLengthOffset + 1] = static_cast<std::uint8_t>(prefix >> 8);
  }
  const auto freeSpace = static_cast<std::uint16_t>(readU16(page, kFreeSpaceOffset, "index free space") + oldUsed - used);
  page[kFreeSpaceOffset] = static_cast<std::uint8_t>(freeSpace);
  page[kFreeSpaceOffset + 1] = static_cast<std::uint8_t>(freeSpace >> 8);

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
