#ifndef MORVANE_JET_INDEX_TREE_BUILDER_H
#define MORVANE_JET_INDEX_TREE_BUILDER_H

#include <functional>
#include <vector>

#include "storage/data_page_builder.h"
#include "storage/index_tree.h"

namespace morvane::jet {

// Builds an index tree (layout in index_tree.h) afresh from its entries, as
// Jet lays one out: leaf pages filled in entry order, each as full as it
// holds, linked to their neighbours on the level; above them, while a level
// has more than one page, node pages naming each child but the last by that
// child's last entry, the last child being the node's tail. Every page
// stores its entries after the prefix all of them share. Pages are numbered
// consecutively from the first: the leaves left to right, then each node
// level, the root last. A leaf is written as soon as the next one starts, so
// the builder holds one leaf's entries and each leaf's last entry (its bytes
// and eight more), not the tree.
// A tree can be built before its first page is known (while the trees
// before it are still being built): its leaves are then held by the caller
// until place() gives the tree its pages. A leaf's links to its neighbours
// are the only page numbers it stores, so a leaf held is the same bytes as
// one built in place once those are filled in.
class IndexTreeBuilder {
 public:
  // Takes a leaf filled before the tree was placed, its links left zero.
  using HeldLeafSink = std::function<void(Bytes page)>;
  // Gives back the i-th leaf a HeldLeafSink took.
  using HeldLeafSource = std::function<Bytes(std::size_t i)>;

  // Requires: `owner` is the table definition page the tree belongs to;
  // `emit` takes the tree's pages, numbered from `firstPage` in ascending
  // order.
  IndexTreeBuilder(const Format& format, PageNumber owner, PageNumber firstPage, PageSink emit);
  // Requires: as above. Promises: a tree not yet placed, whose leaves go
  // to `hold` in order as they are filled, until place().
  IndexTreeBuilder(const Format& format, PageNumber owner, HeldLeafSink hold);
  IndexTreeBuilder(const IndexTreeBuilder&) = delete;
  IndexTreeBuilder& operator=(const IndexTreeBuilder&) = delete;

  // Requires: made without a first page and not placed yet; `held(i)`
  // gives back each leaf the tree's HeldLeafSink took, i from 0 up.
  // Promises: the tree numbered from `firstPage`: the leaves held passed to
  // `emit` in order, linked to their neighbours, then every page after
  // them as a tree built in place from `firstPage` emits it. The same bytes
  // as that tree's.
  void place(PageNumber firstPage, PageSink emit, const HeldLeafSource& held);

  // Requires: entries in Jet's order (key bytes, then row pointer).
  // Promises: the entry placed after the ones before it, on the open leaf
  // or a new one (the open one then emitted); Error when it is not after the
  // one before it, or is larger than a page holds.
  void add(const IndexEntryView& entry);

  // Requires: called once, after the last add, the tree placed.
  // Promises: the rest of the tree's pages emitted; the root's number (the
  // one page of an empty tree, an empty leaf).
  PageNumber finish();

 private:
  // Entries end to end, each reached by its place: a leaf's while it is
  // filled, or the last entry under each page of a level. Its buffers serve
  // leaf after leaf.
  class EntryRun {
   public:
    void add(ByteView entry);
    // Promises: the entry `bytes` grew by since `start` counted as one.
    void endEntryAt(std::size_t start);
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    ByteView operator[](std::size_t i) const;
    ByteView last() const { return (*this)[ends_.size() - 1]; }
    std::vector<ByteView> entries() const;
    void clear();
    Bytes& bytes() { return bytes_; }

   private:
    Bytes bytes_;
    std::vector<std::uint32_t> ends_;
  };
  // A node page while its level is built.
  struct NodePage {
    std::vector<Bytes> entries;  // whole entries as stored, with their child
    PageNumber tail = 0;
  };
  // The bytes the entries take on a page when they share their common prefix.
  class Fill {
   public:
    explicit Fill(std::size_t maxPrefix) : maxPrefix_(maxPrefix) {}
    // Promises: how many first bytes `entry` shares with the prefix the
    // entries added share (0 when none was added).
    std::size_t sharedWith(ByteView entry) const;
    // Requires: `shared` what sharedWith gives for the entry.
    // Promises: the bytes the entries would take with it added.
    std::size_t usedWith(std::size_t entrySize, std::size_t shared) const;
    // Requires: as usedWith. Promises: the entry counted in.
    void add(ByteView entry, std::size_t shared);
    bool empty() const { return first_.empty(); }

   private:
    std::size_t maxPrefix_;
    Bytes first_;
    std::size_t count_ = 0;
    std::size_t otherBytes_ = 0;  // entries after the first, whole
    std::size_t prefix_ = 0;
  };

  // The longest prefix the page header can state.
  std::size_t maxPrefix() const { return format_.indexPrefixLengthSize == 1 ? 0xFF : 0xFFFF; }
  // Requires: `entries` whole, as the page stores them.
  Bytes serialize(const std::vector<ByteView>& entries, PageNumber tail, bool isLeaf, std::uint8_t level,
                  PageNumber prev, PageNumber next) const;
  // Promises: the page's links to the pages before and after it on its
  // level set (0 for none).
  void link(Bytes& page, PageNumber prev, PageNumber next) const;
  // Emits the open leaf, the last one when `isLast`, and keeps its last
  // entry; a tree not yet placed has it held instead (never the last).
  void emitOpenLeaf(bool isLast);

  const Format& format_;
  PageNumber owner_;
  PageNumber firstPage_ = 0;
  PageSink emit_;
  HeldLeafSink hold_;  // until the tree is placed, when made without a first page
  bool placed_ = true;
  std::size_t capacity_;  // bytes for entries on a page
  // The last entry of each leaf emitted (all a node above it needs): its key
  // and row pointer and its place, not a page's worth of bookkeeping.
  EntryRun leafLasts_;
  EntryRun openLeaf_;
  Fill leafFill_;
  Bytes entry_;  // the entry being added, whole, while a leaf is emitted before it
  RowPointer lastRow_;  // of the last entry added
};

}  // namespace morvane::jet

#endif
