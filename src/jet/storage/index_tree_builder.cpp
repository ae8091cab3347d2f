#include "storage/index_tree_builder.h"

#include <algorithm>
#include <cstring>

#include "jet/error.h"
#include "storage/index_page_writer.h"

namespace morvane::jet {

// Comparing with the first entry alone is enough, since the entries already counted agree with it
// over prefix_ bytes; the shared length can therefore only shrink as entries come.
std::size_t IndexTreeBuilder::Fill::sharedWith(ByteView entry) const {
  std::size_t shared = 0;
  const std::size_t limit = std::min(prefix_, entry.size());
  while (shared < limit && entry[shared] == first_[shared]) ++shared;
  return shared;
}

std::size_t IndexTreeBuilder::Fill::usedWith(std::size_t entrySize, std::size_t shared) const {
  if (empty()) return entrySize;
  // The first entry stays whole and each later one, the new one included, drops the shared bytes.
  // With a first entry of 10 bytes, one other of 10, a new one of 10 and 6 shared, that is 30 - 2
  // * 6 = 18.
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

void IndexTreeBuilder::EntryRun::add(ByteView entry) {
  // Grown by an eighth, not doubled: the last entries of a large tree's
  // leaves are held until the tree is finished, several trees' at once.
  if (bytes_.size() + entry.size() > bytes_.capacity())
    bytes_.reserve(bytes_.size() + entry.size() + bytes_.capacity() / 8);
  bytes_.insert(bytes_.end(), entry.begin(), entry.end());
  endEntryAt(bytes_.size() - entry.size());
}

void IndexTreeBuilder::EntryRun::endEntryAt(std::size_t start) {
  if (start != (ends_.empty() ? 0 : ends_.back()) || start > bytes_.size())
    throw Error(ErrorKind::Internal, "an index entry ended where none began");
  if (bytes_.size() > UINT32_MAX) throw Error(ErrorKind::Internal, "an index's entries outgrew 4 GB");
  if (ends_.size() == ends_.capacity()) ends_.reserve(ends_.size() + 1 + ends_.capacity() / 8);
  ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

ByteView IndexTreeBuilder::EntryRun::operator[](std::size_t i) const {
  // An entry begins where the one before it ends: lengths 5 and 7 give ends 5 and 12, so entry 1
  // is bytes 5 to 12. The view points into bytes_ and is stale once the run grows or is cleared.
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  return ByteView(bytes_).subspan(start, ends_[i] - start);
}

std::vector<ByteView> IndexTreeBuilder::EntryRun::entries() const {
  std::vector<ByteView> views;
  views.reserve(ends_.size());
  for (std::size_t i = 0; i < ends_.size(); ++i) views.push_back((*this)[i]);
  return views;
}

void IndexTreeBuilder::EntryRun::clear() {
  bytes_.clear();
  ends_.clear();
}

// Keeps a reference to `format`, which must outlive the builder. Capacity is the smaller of the
// space after the header area and one less than the bits in the entry mask.
IndexTreeBuilder::IndexTreeBuilder(const Format& format, PageNumber owner, PageNumber firstPage, PageSink emit)
    : format_(format),
      owner_(owner),
      firstPage_(firstPage),
      emit_(std::move(emit)),
      capacity_(std::min<std::size_t>(format.pageSize - indexEntriesStart(format),
                                      format.indexEntryMaskSize * 8 - 1)),
      leafFill_(maxPrefix()) {}

IndexTreeBuilder::IndexTreeBuilder(const Format& format, PageNumber owner, HeldLeafSink hold)
    : IndexTreeBuilder(format, owner, 0, nullptr) {
  hold_ = std::move(hold);
  placed_ = false;
}

void IndexTreeBuilder::place(PageNumber firstPage, PageSink emit, const HeldLeafSource& held) {
  if (placed_) throw Error(ErrorKind::Internal, "an index tree was placed twice");
  firstPage_ = firstPage;
  emit_ = std::move(emit);
  placed_ = true;
  hold_ = nullptr;
  // Every leaf held has one after it: the open leaf, emitted by finish().
  for (std::size_t i = 0; i < leafLasts_.size(); ++i) {
    const PageNumber number = firstPage_ + static_cast<PageNumber>(i);
    Bytes page = held(i);
    link(page, i == 0 ? 0 : number - 1, number + 1);
    emit_(number, std::move(page));
  }
}

void IndexTreeBuilder::add(const IndexEntryView& entry) {
  const std::size_t size = entry.key.size() + kIndexRowPointerSize;
  if (size > capacity_) throw Error(ErrorKind::Internal, "an index entry is larger than an index page");
  if (!openLeaf_.empty()) {
    // Jet's order (inJetOrder) against the last entry, the key compared once.
    const ByteView last = openLeaf_.last();
    const std::size_t lastKeySize = last.size() - kIndexRowPointerSize;
    const std::size_t common = std::min(lastKeySize, entry.key.size());
    // Where the common bytes tie, the shorter key comes first (01 02 before 01 02 03), and equal
    // keys fall back to the row pointer; an exact repeat is refused.
    const int order = common == 0 ? 0 : std::memcmp(last.data(), entry.key.data(), common);
    const bool after = order != 0 ? order < 0
                       : lastKeySize != entry.key.size() ? lastKeySize < entry.key.size()
                                                         : lastRow_ < entry.row;
    if (!after) throw Error(ErrorKind::Internal, "index entries out of order");
  }
  // The entry is put together where the open leaf holds it.
  Bytes& bytes = openLeaf_.bytes();
  // The bytes are not yet an entry, as endEntryAt has not counted them. If they overflow the page
  // they are set aside in entry_, because emitOpenLeaf clears this very buffer, and then become
  // the new leaf's first entry.
  const std::size_t start = bytes.size();
  bytes.resize(start + size);
  if (!entry.key.empty()) std::memcpy(bytes.data() + start, entry.key.data(), entry.key.size());
  storeIndexRowPointer(bytes.data() + start + entry.key.size(), entry.row);
  std::size_t shared = leafFill_.sharedWith(ByteView(bytes).subspan(start));
  if (!openLeaf_.empty() && leafFill_.usedWith(size, shared) > capacity_) {
    entry_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    bytes.resize(start);
    emitOpenLeaf(false);
    bytes = entry_;
    shared = 0;
  }
  leafFill_.add(ByteView(bytes).subspan(bytes.size() - size), shared);
  openLeaf_.endEntryAt(bytes.size() - size);
  lastRow_ = entry.row;
}

void IndexTreeBuilder::emitOpenLeaf(bool isLast) {
  if (!placed_) {
    if (isLast) throw Error(ErrorKind::Internal, "an index tree was finished before it was placed");
    hold_(serialize(openLeaf_.entries(), 0, true, 0, 0, 0));
  } else {
    const PageNumber number = firstPage_ + static_cast<PageNumber>(leafLasts_.size());
    emit_(number,
          serialize(openLeaf_.entries(), 0, true, 0, leafLasts_.empty() ? 0 : number - 1, isLast ? 0 : number + 1));
  }
  leafLasts_.add(openLeaf_.empty() ? ByteView() : openLeaf_.last());
  openLeaf_.clear();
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
  link(bytes, prev, next);
  writeU32(bytes, format_.indexTailPageOffset, tail);
  bytes[indexLevelOffset(format_)] = level;

  // The entries are stored after the prefix all of them share (up to what
  // the header can state), which writeIndexPageEntries shortens the longest
  // one to; a page of one entry stores it whole, as Jet does.
  writeIndexPrefixLength(format_, bytes, entries.size() > 1 ? std::min(entries.front().size(), maxPrefix()) : 0);
  writeIndexPageEntries(format_, bytes, entries);
  return bytes;
}

void IndexTreeBuilder::link(Bytes& page, PageNumber prev, PageNumber next) const {
  writeU32(page, format_.indexPrevPageOffset, prev);
  writeU32(page, format_.indexNextPageOffset, next);
}

PageNumber IndexTreeBuilder::finish() {
  emitOpenLeaf(true);  // an empty tree is one empty leaf
  // The level whose parents are built: the last entry under each of its
  // pages, which are numbered from `first`.
  EntryRun lasts = std::move(leafLasts_);
  leafLasts_ = EntryRun();
  PageNumber first = firstPage_;
  for (std::uint8_t depth = 1; lasts.size() > 1; ++depth) {
    // Each node names its children but the last by their last entries; the
    // last is its tail.
    std::vector<NodePage> parents;
    Fill fill(maxPrefix());
    for (std::size_t i = 0; i < lasts.size(); ++i) {
      const PageNumber child = first + static_cast<PageNumber>(i);
      // A child becomes an entry only when the next one arrives; until then it is the tail. For
      // leaves 10, 11 and 12 that fit one node, 10 opens it as tail, 11 turns 10 into an entry, 12
      // does the same to 11, and the root is page 13 with tail 12.
      if (!parents.empty()) {
        NodePage& open = parents.back();
        Bytes entry(lasts[i - 1].begin(), lasts[i - 1].end());
        appendIndexChild(entry, open.tail);
        const std::size_t shared = fill.sharedWith(entry);
        if (fill.usedWith(entry.size(), shared) <= capacity_) {
          fill.add(entry, shared);
          open.entries.push_back(std::move(entry));
          open.tail = child;
          continue;
        }
      }
      // Reached for the level's first child or when the entry does not fit. The full node then
      // simply keeps its current tail, and that tail's entry is dropped here.
      parents.emplace_back();
      parents.back().tail = child;
      fill = Fill(maxPrefix());
    }
    // A node's last entry is its tail's.
    EntryRun parentLasts;
    // Has to run before `first` moves on, since tails are numbered in the level below.
    for (const NodePage& parent : parents) parentLasts.add(lasts[parent.tail - first]);
    first += static_cast<PageNumber>(lasts.size());
    for (std::size_t i = 0; i < parents.size(); ++i) {
      const PageNumber prev = i == 0 ? 0 : first + static_cast<PageNumber>(i) - 1;
      const PageNumber next = i + 1 == parents.size() ? 0 : first + static_cast<PageNumber>(i) + 1;
      const std::vector<ByteView> entries(parents[i].entries.begin(), parents[i].entries.end());
      emit_(first + static_cast<PageNumber>(i), serialize(entries, parents[i].tail, false, depth, prev, next));
    }
    lasts = std::move(parentLasts);
  }
  return first;
}

}  // namespace morvane::jet
