#ifndef MORVANE_JET_INDEX_TREE_H
#define MORVANE_JET_INDEX_TREE_H

#include <functional>
#include <unordered_set>
#include <vector>

#include "storage/data_page.h"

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

// An index tree: node pages (type 3) above leaf pages (type 4).
//
// Index page layout (Jet 3 / Jet 4 offsets):
//   0          u8   type 3 or 4
//   4          u32  owning table definition page
//   8 / 12     u32  previous page on this level
//   12 / 16    u32  next page on this level
//   16 / 20    u32  tail page: on a node page, the last child, which no entry
//                   names (Jet appends to it without updating the node)
//   20 / 24    u8 / u16  prefix length: every entry after the first omits
//                   the first entry's first prefix-length bytes
//   21 / 26    u8   level: 0 on a leaf page, one more on each node level
//                   above
//   22 / 27    bitmap (226 / 453 bytes): bit k set where an entry ends at k
//                   bytes past the first entry's start
//   248 / 480  entries, each: key bytes, then the row pointer (3-byte page
//              big-endian, row byte); node entries add the child page (u32
//              big-endian)
// Entries sort by their whole bytes, key then row pointer.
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

}  // namespace morvane::jet

#endif
