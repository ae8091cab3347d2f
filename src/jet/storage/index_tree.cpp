#include "storage/index_tree.h"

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
  for (int i = 0; i < 3; ++i) entry.push_back(static_cast<std::uint8_t>(row.page >> (16 - 8 * i)));
  entry.push_back(row.row);
}

RowPointer readIndexRowPointer(ByteView entry, std::size_t at) {
  return RowPointer{readU24BigEndian(entry, at, "index row pointer"), readU8(entry, at + 3, "index row pointer")};
}

void appendIndexChild(Bytes& entry, PageNumber child) {
  for (int i = 0; i < 4; ++i) entry.push_back(static_cast<std::uint8_t>(child >> (24 - 8 * i)));
}

PageNumber readIndexChild(ByteView entry) {
  return readU32BigEndian(entry, entry.size() - kIndexChildPointerSize, "index child page");
}

std::vector<IndexPageEntry> readIndexPage(const Format& format, ByteView page) {
  const bool isNode = page[0] == static_cast<std::uint8_t>(PageType::IndexNode);
  const std::size_t trailer = kIndexRowPointerSize + (isNode ? kIndexChildPointerSize : 0);
  const std::size_t prefixLength = readIndexPrefixLength(format, page);
  const std::size_t entriesStart = indexEntriesStart(format);
  ByteView mask = subView(page, format.indexEntryMaskOffset, format.indexEntryMaskSize, "index entry bitmap");

  std::vector<IndexPageEntry> entries;
  Bytes prefix;
  std::size_t start = 0;
  for (std::size_t byte = 0; byte < mask.size(); ++byte) {
    if (mask[byte] == 0) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask[byte] & (1u << bit)) == 0) continue;
      const std::size_t end = byte * 8 + bit;
      if (end <= start) throw Error(ErrorKind::Corrupt, "index page entry bitmap goes backwards");
      ByteView stored = subView(page, entriesStart + start, end - start, "index entry");
      Bytes whole = entries.empty() ? Bytes() : prefix;
      whole.insert(whole.end(), stored.begin(), stored.end());
      if (whole.size() < trailer) throw Error(ErrorKind::Corrupt, "index entry too short for its row pointer");
      if (entries.empty()) {
        if (prefixLength > whole.size()) throw Error(ErrorKind::Corrupt, "index prefix longer than the first entry");
        prefix.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(prefixLength));
      }
      IndexPageEntry entry;
      if (isNode) {
        entry.child = readIndexChild(whole);
        whole.resize(whole.size() - kIndexChildPointerSize);
      }
      entry.bytes = std::move(whole);
      entries.push_back(std::move(entry));
      start = end;
    }
  }
  return entries;
}

IndexTree IndexTree::read(PageFile& file, const Format& format, PageNumber rootPage) {
  IndexTree tree;
  if (rootPage != 0)
    tree.visit(file, format, rootPage, 0, [&tree](IndexEntry&& entry) { tree.entries_.push_back(std::move(entry)); });
  return tree;
}

std::vector<PageNumber> IndexTree::walk(PageFile& file, const Format& format, PageNumber rootPage,
                                        const std::function<void(IndexEntry&&)>& onEntry) {
  IndexTree tree;
  if (rootPage != 0) tree.visit(file, format, rootPage, 0, onEntry);
  return std::move(tree.pages_);
}

void IndexTree::visit(PageFile& file, const Format& format, PageNumber number, unsigned depth,
                      const std::function<void(IndexEntry&&)>& onEntry) {
  if (depth > kMaxDepth)
    throw Error(ErrorKind::Corrupt, "index tree deeper than " + std::to_string(kMaxDepth) + " levels");
  if (!visited_.insert(number).second)
    throw Error(ErrorKind::Corrupt, "index page " + std::to_string(number) + " is reached twice");
  PageRef page = file.page(number);
  const std::uint8_t type = (*page)[0];
  if (type != static_cast<std::uint8_t>(PageType::IndexNode) && type != static_cast<std::uint8_t>(PageType::IndexLeaf))
    throw Error(ErrorKind::Corrupt, "page " + std::to_string(number) + " is not an index page");
  pages_.push_back(number);
  std::vector<IndexPageEntry> entries;
  try {
    entries = readIndexPage(format, *page);
  } catch (const Error& error) {
    throw Error(error.kind(), "index page " + std::to_string(number) + ": " + error.what());
  }
  if (type == static_cast<std::uint8_t>(PageType::IndexLeaf)) {
    for (auto& entry : entries) {
      const std::size_t keyLength = entry.bytes.size() - kIndexRowPointerSize;
      IndexEntry leaf;
      leaf.row = readIndexRowPointer(entry.bytes, keyLength);
      entry.bytes.resize(keyLength);
      leaf.key = std::move(entry.bytes);
      leaf.leafPage = number;
      onEntry(std::move(leaf));
    }
    return;
  }
  for (const auto& entry : entries) visit(file, format, entry.child, depth + 1, onEntry);
  const PageNumber tail = readU32(*page, format.indexTailPageOffset, "index tail page");
  if (tail != 0 && !visited_.contains(tail))
    visit(file, format, tail, depth + 1, onEntry);
}

}  // namespace morvane::jet
