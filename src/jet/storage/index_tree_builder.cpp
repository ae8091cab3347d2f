#include "storage/index_tree_builder.h"

#include <algorithm>
#include <tuple>

#include "storage/index_page_writer.h"

namespace morvane::jet {

namespace {

constexpr std::size_t kFreeSpaceOffset = 2;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::uint8_t kIndexPageMark = 1;  // the byte after the type, always 1

Bytes withChild(const Bytes& entry, PageNumber child) {
  Bytes bytes = entry;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(child >> (24 - 8 * i)));
  return bytes;
}

}  // namespace

std::size_t IndexTreeBuilder::Fill::usedWith(const Bytes& entry) const {
  if (empty()) return entry.size();
  std::size_t shared = 0;
  const std::size_t limit = std::min({prefix_, entry.size(), first_.size()});
  while (shared < limit && entry[shared] == first_[shared]) ++shared;
  return first_.size() + otherBytes_ + entry.size() - (count_ + 1) * shared;
}

void IndexTreeBuilder::Fill::add(const Bytes& entry) {
  if (empty()) {
    first_ = entry;
    prefix_ = std::min(entry.size(), maxPrefix_);
    return;
  }
  std::size_t shared = 0;
  const std::size_t limit = std::min(prefix_, entry.size());
  while (shared < limit && entry[shared] == first_[shared]) ++shared;
  prefix_ = shared;
  otherBytes_ += entry.size();
  ++count_;
}

IndexTreeBuilder::IndexTreeBuilder(const Format& format, PageNumber owner, PageNumber firstPage, PageSink emit)
    : format_(format),
      owner_(owner),
      firstPage_(firstPage),
      emit_(std::move(emit)),
      capacity_(std::min<std::size_t>(format.pageSize - (format.indexEntryMaskOffset + format.indexEntryMaskSize),
                                      format.indexEntryMaskSize * 8 - 1)),
      leafFill_(maxPrefix()) {}

void IndexTreeBuilder::add(const IndexEntry& entry) {
  Bytes bytes = entry.key;
  for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<std::uint8_t>(entry.row.page >> (16 - 8 * i)));
  bytes.push_back(entry.row.row);
  if (openLeaf_) {
    const Bytes& last = openLeaf_->last;
    const Bytes lastKey(last.begin(), last.end() - 4);
    const RowPointer lastRow{readU24BigEndian(last, last.size() - 4, "index row pointer"), last.back()};
    if (std::tie(entry.key, entry.row) <= std::tie(lastKey, lastRow))
      throw Error(ErrorKind::Internal, "index entries out of order");
  }
  if (bytes.size() > capacity_) throw Error(ErrorKind::Internal, "an index entry is larger than an index page");
  if (!openLeaf_ || leafFill_.usedWith(bytes) > capacity_) {
    if (openLeaf_) emitOpenLeaf(false);
    openLeaf_ = Page{};
    leafFill_ = Fill(maxPrefix());
  }
  leafFill_.add(bytes);
  openLeaf_->entries.push_back(bytes);
  openLeaf_->last = std::move(bytes);
}

void IndexTreeBuilder::emitOpenLeaf(bool isLast) {
  const PageNumber number = firstPage_ + static_cast<PageNumber>(leaves_.size());
  emit_(number, serialize(*openLeaf_, true, 0, leaves_.empty() ? 0 : number - 1, isLast ? 0 : number + 1));
  Page emitted;
  emitted.last = std::move(openLeaf_->last);
  leaves_.push_back(std::move(emitted));
  openLeaf_.reset();
}

Bytes IndexTreeBuilder::serialize(const Page& page, bool isLeaf, std::uint8_t level, PageNumber prev,
                                  PageNumber next) const {
  Bytes bytes(format_.pageSize, 0);
  bytes[0] = static_cast<std::uint8_t>(isLeaf ? PageType::IndexLeaf : PageType::IndexNode);
  bytes[1] = kIndexPageMark;
  const std::size_t entriesStart = format_.indexEntryMaskOffset + format_.indexEntryMaskSize;
  const std::size_t free = format_.pageSize - entriesStart;
  writeU16(bytes, kFreeSpaceOffset, static_cast<std::uint32_t>(free));
  writeU32(bytes, kOwnerOffset, owner_);
  writeU32(bytes, format_.indexPrevPageOffset, prev);
  writeU32(bytes, format_.indexNextPageOffset, next);
  writeU32(bytes, format_.indexTailPageOffset, page.tail);
  bytes[format_.indexPrefixLengthOffset + format_.indexPrefixLengthSize] = level;  // right after the prefix length

  // The prefix all entries share; a page of one entry stores it whole, as
  // Jet does.
  std::size_t prefix = page.entries.size() > 1 ? page.entries.front().size() : 0;
  for (const Bytes& entry : page.entries) {
    std::size_t shared = 0;
    while (shared < std::min(prefix, entry.size()) && entry[shared] == page.entries.front()[shared]) ++shared;
    prefix = shared;
  }
  prefix = std::min(prefix, maxPrefix());
  if (format_.indexPrefixLengthSize == 1)
    bytes[format_.indexPrefixLengthOffset] = static_cast<std::uint8_t>(prefix);
  else
    writeU16(bytes, format_.indexPrefixLengthOffset, static_cast<std::uint32_t>(prefix));

  std::vector<IndexPageEntry> entries;
  for (const Bytes& whole : page.entries) {
    IndexPageEntry entry;
    if (isLeaf) {
      entry.bytes = whole;
    } else {
      entry.bytes.assign(whole.begin(), whole.end() - 4);
      entry.child = readU32BigEndian(whole, whole.size() - 4, "index child page");
    }
    entries.push_back(std::move(entry));
  }
  writeIndexPageEntries(format_, bytes, entries);
  return bytes;
}

PageNumber IndexTreeBuilder::finish() {
  if (!openLeaf_) openLeaf_ = Page{};  // an empty tree is one empty leaf
  emitOpenLeaf(true);
  std::vector<Page> level = std::move(leaves_);
  leaves_.clear();
  PageNumber first = firstPage_;
  for (std::uint8_t depth = 0;; ++depth) {
    if (depth > 0) {
      for (std::size_t i = 0; i < level.size(); ++i) {
        const PageNumber prev = i == 0 ? 0 : first + static_cast<PageNumber>(i) - 1;
        const PageNumber next = i + 1 == level.size() ? 0 : first + static_cast<PageNumber>(i) + 1;
        emit_(first + static_cast<PageNumber>(i), serialize(level[i], false, depth, prev, next));
      }
    }
    if (level.size() == 1) return first;

    // Each node names its children but the last by their last entries; the
    // last is its tail.
    std::vector<Page> parents;
    Fill fill(maxPrefix());
    for (std::size_t i = 0; i < level.size(); ++i) {
      const PageNumber child = first + static_cast<PageNumber>(i);
      if (!parents.empty()) {
        Page& open = parents.back();
        const Bytes entry = withChild(level[i - 1].last, open.tail);
        if (fill.usedWith(entry) <= capacity_) {
          fill.add(entry);
          open.entries.push_back(entry);
          open.tail = child;
          open.last = level[i].last;
          continue;
        }
      }
      parents.emplace_back();
      parents.back().tail = child;
      parents.back().last = level[i].last;
      fill = Fill(maxPrefix());
    }
    first += static_cast<PageNumber>(level.size());
    level = std::move(parents);
  }
}

}  // namespace morvane::jet
