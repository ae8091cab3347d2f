#include "storage/index_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morvane::jet {

namespace {
// A Jet index tree of 2^32 entries is a handful of levels deep.
constexpr unsigned kMaxDepth = 32;
}  // namespace

std::size_t readIndexPrefixLength(const Format& format, ByteView page) {
  return format.indexPrefixLengthSize == 1 ? readU8(page, format.indexPrefixLengthOffset, "index prefix length")
                                           : readU16(page, format.indexPrefixLengthOffset, "index prefix length");
}

void writeIndexPrefixLength(const Format& format, std::span<std::uint8_t> page, std::size_t prefix) {
  if (format.indexPrefixLengthSize == 1)
    page[format.indexPrefixLengthOffset] = static_cast<std::uint8_t>(prefix);
  else
    writeU16(page, format.indexPrefixLengthOffset, static_cast<std::uint32_t>(prefix));
}

void appendIndexRowPointer(Bytes& entry, RowPointer row) {
  std::uint8_t stored[kIndexRowPointerSize];
  storeIndexRowPointer(stored, row);
  entry.insert(entry.end(), std::begin(stored), std::end(stored));
}

void appendIndexChild(Bytes& entry, PageNumber child) {
  // Most significant byte first: child 0x00012345 is appended as 00 01 23 45.
  for (int i = 0; i < 4; ++i) entry.push_back(static_cast<std::uint8_t>(child >> (24 - 8 * i)));
}

PageNumber readIndexChild(ByteView entry) {
  return readU32BigEndian(entry, entry.size() - kIndexChildPointerSize, "index child page");
}

void IndexPageReader::read(const Format& format, ByteView page) {
  buffer_.clear();
  entries_.clear();
  const bool isNode = page[0] == static_cast<std::uint8_t>(PageType::IndexNode);
  const std::size_t trailer = kIndexRowPointerSize + (isNode ? kIndexChildPointerSize : 0);
  const std::size_t prefixLength = readIndexPrefixLength(format, page);
  const std::size_t entriesStart = indexEntriesStart(format);
  ByteView mask = subView(page, format.indexEntryMaskOffset, format.indexEntryMaskSize, "index entry bitmap");

  std::size_t start = 0;
  for (std::size_t byte = 0; byte < mask.size(); ++byte) {
    for (unsigned bits = mask[byte]; bits != 0; bits &= bits - 1) {
      const std::size_t end = byte * 8 + static_cast<std::size_t>(std::countr_zero(bits));
      if (end <= start) throw Error(ErrorKind::Corrupt, "index page entry bitmap goes backwards");
      ByteView stored = subView(page, entriesStart + start, end - start, "index entry");
      // Every entry but the first stores what follows the page's prefix,
      // which the first stores whole.
      const std::size_t wholeStart = buffer_.size();
      const std::size_t prefix = entries_.empty() ? 0 : prefixLength;
      const std::size_t wholeSize = prefix + stored.size();
      buffer_.resize(wholeStart + wholeSize);
      // The prefix comes from the first entry, which no later one overlaps.
      std::memcpy(buffer_.data() + wholeStart, buffer_.data(), prefix);
      std::memcpy(buffer_.data() + wholeStart + prefix, stored.data(), stored.size());
      if (wholeSize < trailer) throw Error(ErrorKind::Corrupt, "index entry too short for its row pointer");
      if (entries_.empty() && prefixLength > wholeSize)
        throw Error(ErrorKind::Corrupt, "index prefix longer than the first entry");
      // Filled where it is kept: a copy of it put together on the stack was
      // read back before its stores had landed, a stall an entry.
      Placed& entry = entries_.emplace_back();
      entry.start = wholeStart;
      entry.size = isNode ? wholeSize - kIndexChildPointerSize : wholeSize;
      entry.child = isNode ? readIndexChild(ByteView(buffer_).subspan(wholeStart, wholeSize)) : 0;
      start = end;
    }
  }
}

// The entries are copied out because the reader and its buffer end with this call.
std::vector<IndexPageEntry> readIndexPage(const Format& format, ByteView page) {
  IndexPageReader reader;
  reader.read(format, page);
  std::vector<IndexPageEntry> entries;
  for (std::size_t i = 0; i < reader.size(); ++i)
    entries.push_back({Bytes(reader.entry(i).begin(), reader.entry(i).end()), reader.child(i)});
  return entries;
}

IndexTree IndexTree::read(PageFile& file, const Format& format, PageNumber rootPage) {
  IndexTree tree;
  // A root page of 0 gives an empty tree; otherwise each entry is copied, as its key lies in the
  // reader's buffer.
  if (rootPage != 0)
    tree.visit(file, format, rootPage, 0,
               [&tree](const IndexEntryView& entry) { tree.entries_.push_back(IndexEntry::copyOf(entry)); });
  return tree;
}

std::vector<PageNumber> IndexTree::walk(PageFile& file, const Format& format, PageNumber rootPage,
                                        const IndexEntrySink& onEntry) {
  IndexTree tree;
  if (rootPage != 0) tree.visit(file, format, rootPage, 0, onEntry);
  return std::move(tree.pages_);
}

void IndexTree::visit(PageFile& file, const Format& format, PageNumber number, unsigned depth,
                      const IndexEntrySink& onEntry) {
  if (depth > kMaxDepth)
    throw Error(ErrorKind::Corrupt, "index tree deeper than " + std::to_string(kMaxDepth) + " levels");
  // Recorded before descending, so a child entry that points back to an ancestor is caught.
  if (!visited_.insert(number).second)
    throw Error(ErrorKind::Corrupt, "index page " + std::to_string(number) + " is reached twice");
  PageRef page = file.page(number);
  const std::uint8_t type = (*page)[0];
  if (type != static_cast<std::uint8_t>(PageType::IndexNode) && type != static_cast<std::uint8_t>(PageType::IndexLeaf))
    throw Error(ErrorKind::Corrupt, "page " + std::to_string(number) + " is not an index page");
  pages_.push_back(number);
  // Only this page's parsing is wrapped, so an error from a lower page names that page alone.
  try {
    reader_.read(format, *page);
  } catch (const Error& error) {
    throw Error(error.kind(), "index page " + std::to_string(number) + ": " + error.what());
  }
  if (type == static_cast<std::uint8_t>(PageType::IndexLeaf)) {
    for (std::size_t i = 0; i < reader_.size(); ++i) {
      const ByteView whole = reader_.entry(i);
      // The reader has rejected entries shorter than a row pointer, so this cannot wrap; 12 bytes
      // leave a key of 8.
      const std::size_t keyLength = whole.size() - kIndexRowPointerSize;
      onEntry(IndexEntryView{whole.first(keyLength), readIndexRowPointer(whole, keyLength), number});
    }
    return;
  }
  // The reader is reused by the pages below.
  std::vector<PageNumber> children(reader_.size());
  for (std::size_t i = 0; i < reader_.size(); ++i) children[i] = reader_.child(i);
  for (PageNumber child : children) visit(file, format, child, depth + 1, onEntry);
  const PageNumber tail = readU32(*page, format.indexTailPageOffset, "index tail page");
  // A tail already visited, for instance one that an entry also names, is skipped rather than
  // reported, unlike a repeated child.
  if (tail != 0 && !visited_.contains(tail))
    visit(file, format, tail, depth + 1, onEntry);
}

}  // namespace morvane::jet
