#ifndef MORVANE_JET_INDEX_TREE_BUILDER_H
#define MORVANE_JET_INDEX_TREE_BUILDER_H

#include <functional>
#include <vector>

#include "data_page_builder.h"
#include "index_tree.h"

namespace morvane::jet {

// Builds an index tree (layout in index_tree.h) afresh from its entries, as
// Jet lays one out: leaf pages filled in entry order, each as full as it
// holds, linked to their neighbours on the level; above them, while a level
// has more than one page, node pages naming each child but the last by that
// child's last entry, the last child being the node's tail. Every page
// stores its entries after the prefix all of them share. Pages are numbered
// consecutively from the first: the leaves left to right, then each node
// level, the root last. Holds the one tree's entries and pages.
class IndexTreeBuilder {
 public:
  // Requires: `owner` is the table definition page the tree belongs to.
  IndexTreeBuilder(const Format& format, PageNumber owner);
  IndexTreeBuilder(const IndexTreeBuilder&) = delete;
  IndexTreeBuilder& operator=(const IndexTreeBuilder&) = delete;

  // Requires: entries in Jet's order (key bytes, then row pointer).
  // Promises: the entry placed after the ones before it, on the last leaf
  // or a new one; Error when it is not after the one before it, or is
  // larger than a page holds.
  void add(const IndexEntry& entry);

  // Promises: every page of the tree passed to `emit`, numbered from
  // `firstPage` in ascending order; the root's number (the one page of an
  // empty tree, an empty leaf). The builder is empty afterwards.
  PageNumber finish(PageNumber firstPage, const PageSink& emit);

 private:
  struct Page {
    std::vector<Bytes> entries;  // whole entries as stored, node entries with their child
    PageNumber tail = 0;
    Bytes last;  // the last leaf entry under this page (key and row pointer)
  };
  // The bytes the entries take on a page when they share their common prefix.
  class Fill {
   public:
    explicit Fill(std::size_t maxPrefix) : maxPrefix_(maxPrefix) {}
    std::size_t usedWith(const Bytes& entry) const;
    void add(const Bytes& entry);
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
  Bytes serialize(const Page& page, bool isLeaf, std::uint8_t level, PageNumber prev, PageNumber next) const;

  const Format& format_;
  PageNumber owner_;
  std::size_t capacity_;  // bytes for entries on a page
  std::vector<Page> leaves_;
  Fill leafFill_;
};

}  // namespace morvane::jet

#endif
