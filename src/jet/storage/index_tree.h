#ifndef MORVANE_JET_INDEX_TREE_H
#define MORVANE_JET_INDEX_TREE_H

#include <functional>
#include <unordered_set>
#include <vector>

#include "storage/data_page.h"
#include "storage/index_page_format.h"

namespace morvane::jet {

// One leaf entry of an index: the key bytes exactly as stored (Jet's
// sortable encoding; the compaction copies them, it never re-encodes) and the
// row the entry stands for.
struct IndexEntry {
  Bytes key;
  RowPointer row;
  PageNumber leafPage = 0;  // where the entry was read
};

// The order Jet keeps an index's entries in: by key bytes (a key that is a
// prefix of another first), then by the row pointer as stored (page
// big-endian, then row), which is the order of (page, row).
inline bool inJetOrder(const IndexEntry& a, const IndexEntry& b) {
  return a.key != b.key ? a.key < b.key : a.row < b.row;
}

// An index tree, read: layout in index_page_format.h.
class IndexTree {
 public:
  // Requires: `rootPage` from a real index definition.
  // Promises: every leaf entry in tree order and the pages visited, or Error
  // when a page is not an index page, an entry overruns its page, or the
  // tree loops or is deeper than any real tree.
  static IndexTree read(PageFile& file, const Format& format, PageNumber rootPage);

  // Requires: as read.
  // Promises: `onEntry` called with each leaf entry in tree order, one leaf
  // page's entries held at a time, and the tree's pages as pages() gives
  // them; or Error as read gives it.
  static std::vector<PageNumber> walk(PageFile& file, const Format& format, PageNumber rootPage,
                   const std::function<void(IndexEntry&&)>& onEntry);

  const std::vector<IndexEntry>& entries() const { return entries_; }
  // Every index page of the tree, nodes and leaves.
  const std::vector<PageNumber>& pages() const { return pages_; }

 private:
  void visit(PageFile& file, const Format& format, PageNumber page, unsigned depth,
             const std::function<void(IndexEntry&&)>& onEntry);

  std::vector<IndexEntry> entries_;
  std::vector<PageNumber> pages_;
  std::unordered_set<PageNumber> visited_;
};

// Promises: the whole entries of one index page (prefix restored), each with
// its child page (0 on a leaf page), or Error when the bitmap points past the
// page.
struct IndexPageEntry {
  Bytes bytes;  // key and row pointer
  PageNumber child = 0;
};
std::vector<IndexPageEntry> readIndexPage(const Format& format, ByteView page);

// The fields of an index page and its entries that the tree's reader, its
// builder and the page writer share.
// Requires: an index page of `format`. Promises: its prefix length.
std::size_t readIndexPrefixLength(const Format& format, ByteView page);
// Requires: an index page of `format`; `prefix` fits the field.
void writeIndexPrefixLength(const Format& format, std::span<std::uint8_t> page, std::size_t prefix);
// Promises: `row` appended to `entry` as an entry stores it.
void appendIndexRowPointer(Bytes& entry, RowPointer row);
// Promises: the row pointer an entry stores at `at`, or Error past the end.
RowPointer readIndexRowPointer(ByteView entry, std::size_t at);
// Promises: `child` appended to a node entry as it stores it.
void appendIndexChild(Bytes& entry, PageNumber child);
// Requires: a whole node entry. Promises: the child page it stores at its end.
PageNumber readIndexChild(ByteView entry);

}  // namespace morvane::jet

#endif
