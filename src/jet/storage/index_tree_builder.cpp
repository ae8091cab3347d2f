#include "storage/index_tree_builder.h"

#include <algorithm>
#include <cstring>

#include "storage/index_page_writer.h"

namespace morvane::jet {

namespace {

Bytes withChild(const Bytes& entry, PageNumber child) {
  Bytes bytes = entry;
  appendIndexChild(bytes, child);
  return bytes;
}

}  // namespace

std::size_t IndexTreeBuilder::Fill::sharedWith(ByteView entry) const {
  std::size_t shared = 0;
  const std::size_t limit = std::min(prefix_, entry.size());
  while (shared < limit && entry[shared] == first_[shared]) ++shared;
  return shared;
}

std::size_t IndexTreeBuilder::Fill::usedWith(std::size_t entrySize, std::size_t shared) const {
  if (empty()) return entrySize;
  return first_.size() + otherBytes_ + entrySize - (count_ + 1) * shared;
}

void IndexTreeBuilder::Fill::add(ByteView entry, std::size_t shared) {
  if (empty()) {
    first_.assign(entry.begin(), entry.end());
    prefix_ = std::min(entry.size(), maxPrefix_);
    return;
  }
  prefix_ = shared;
  otherBytes_ += entry.size();
  ++count_;
}

std::vector<ByteView> IndexTreeBuilder::OpenLeaf::entries() const {
  std::vector<ByteView> views;
  views.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    views.push_back(ByteView(bytes).subspan(start, end - start));
    start = end;
  }
  return views;
}

ByteView IndexTreeBuilder::OpenLeaf::last() const {
  const std::size_t start = ends.size() > 1 ? ends[ends.size() - 2] : 0;
  return ByteView(bytes).subspan(start, ends.back() - start);
}

IndexTreeBuilder::IndexTreeBuilder(const Format& format, PageNumber owner, PageNumber firstPage, PageSink emit)
    : format_(format),
      owner_(owner),
      firstPage_(firstPage),
      emit_(std::move(emit)),
      capacity_(std::min<std::size_t>(format.pageSize - indexEntriesStart(format),
                                      format.indexEntryMaskSize * 8 - 1)),
      leafFill_(maxPrefix()) {}

void IndexTreeBuilder::add(const IndexEntryView& entry) {
  const std::size_t size = entry.key.size() + kIndexRowPointerSize;
  if (size > capacity_) throw Error(ErrorKind::Internal, "an index entry is larger than an index page");
  if (!openLeaf_.ends.empty()) {
    // Jet's order (inJetOrder) against the last entry, the key compared once.
    const ByteView last = openLeaf_.last();
    const std::size_t lastKeySize = last.size() - kIndexRowPointerSize;
    const std::size_t common = std::min(lastKeySize, entry.key.size());
    const int order = common == 0 ? 0 : std::memcmp(last.data(), entry.key.data(), common);
    const bool after = order != 0 ? order < 0
                       : lastKeySize != entry.key.size() ? lastKeySize < entry.key.size()
                                                         : lastRow_ < entry.row;
    if (!after) throw Error(ErrorKind::Internal, "index entries out of order");
  }
  // The entry is put together where the open leaf holds it.
  const std::size_t start = openLeaf_.bytes.size();
  openLeaf_.bytes.insert(openLeaf_.bytes.end(), entry.key.begin(), entry.key.end());
  appendIndexRowPointer(openLeaf_.bytes, entry.row);
  std::size_t shared = leafFill_.sharedWith(ByteView(openLeaf_.bytes).subspan(start));
  if (!openLeaf_.ends.empty() && leafFill_.usedWith(size, shared) > capacity_) {
    entry_.assign(openLeaf_.bytes.begin() + static_cast<std::ptrdiff_t>(start), openLeaf_.bytes.end());
    openLeaf_.bytes.resize(start);
    emitOpenLeaf(false);
    openLeaf_.bytes = entry_;
    shared = 0;
  }
  leafFill_.add(ByteView(openLeaf_.bytes).subspan(openLeaf_.bytes.size() - size), shared);
  openLeaf_.ends.push_back(openLeaf_.bytes.size());
  lastRow_ = entry.row;
}

void IndexTreeBuilder::emitOpenLeaf(bool isLast) {
  const PageNumber number = firstPage_ + static_cast<PageNumber>(leaves_.size());
  emit_(number, serialize(openLeaf_.entries(), 0, true, 0, leaves_.empty() ? 0 : number - 1, isLast ? 0 : number + 1));
  Page emitted;
  if (!openLeaf_.ends.empty()) emitted.last.assign(openLeaf_.last().begin(), openLeaf_.last().end());
  leaves_.push_back(std::move(emitted));
  openLeaf_.bytes.clear();
  openLeaf_.ends.clear();
  leafFill_ = Fill(maxPrefix());
}

Bytes IndexTreeBuilder::serialize(const std::vector<ByteView>& entries, PageNumber tail, bool isLeaf,
                                  std::uint8_t level, PageNumber prev, PageNumber next) const {
  Bytes bytes(format_.pageSize, 0);
  bytes[0] = static_cast<std::uint8_t>(isLeaf ? PageType::IndexLeaf : PageType::IndexNode);
  bytes[kPageMarkOffset] = kPageMark;
  const std::size_t free = format_.pageSize - indexEntriesStart(format_);
  writeU16(bytes, kPageFreeSpaceOffset, static_cast<std::uint32_t>(free));
  writeU32(bytes, kPageOwnerOffset, owner_);
  writeU32(bytes, format_.indexPrevPageOffset, prev);
  writeU32(bytes, format_.indexNextPageOffset, next);
  writeU32(bytes, format_.indexTailPageOffset, tail);
  bytes[indexLevelOffset(format_)] = level;

  // The entries are stored after the prefix all of them share (up to what
  // the header can state), which writeIndexPageEntries shortens the longest
  // one to; a page of one entry stores it whole, as Jet does.
  writeIndexPrefixLength(format_, bytes, entries.size() > 1 ? std::min(entries.front().size(), maxPrefix()) : 0);
  writeIndexPageEntries(format_, bytes, entries);
  return bytes;
}

PageNumber IndexTreeBuilder::finish() {
  emitOpenLeaf(true);  // an empty tree is one empty leaf
  std::vector<Page> level = std::move(leaves_);
  leaves_.clear();
  PageNumber first = firstPage_;
  for (std::uint8_t depth = 0;; ++depth) {
    if (depth > 0) {
      for (std::size_t i = 0; i < level.size(); ++i) {
        const PageNumber prev = i == 0 ? 0 : first + static_cast<PageNumber>(i) - 1;
        const PageNumber next = i + 1 == level.size() ? 0 : first + static_cast<PageNumber>(i) + 1;
        const std::vector<ByteView> entries(level[i].entries.begin(), level[i].entries.end());
        emit_(first + static_cast<PageNumber>(i), serialize(entries, level[i].tail, false, depth, prev, next));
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
        const std::size_t shared = fill.sharedWith(entry);
        if (fill.usedWith(entry.size(), shared) <= capacity_) {
          fill.add(entry, shared);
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
