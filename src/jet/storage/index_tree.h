#ifndef MORVANE_JET_INDEX_TREE_H
#define MORVANE_JET_INDEX_TREE_H

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <vector>

#include "storage/data_page.h"
#include "storage/index_page_format.h"

namespace morvane::jet {

// One leaf entry of an index as a walk of its tree meets it: the key bytes
// exactly as stored (Jet's sortable encoding; the compaction copies them, it
// never re-encodes) and the row the entry stands for. The key lies in the
// walk's own buffer: it is valid only during the call that is given it.
struct IndexEntryView {
  ByteView key;
  RowPointer row;
  PageNumber leafPage = 0;  // where the entry was read
};

// A leaf entry that owns its key, for those that keep entries.
struct IndexEntry {
  Bytes key;
  RowPointer row;
  PageNumber leafPage = 0;

  static IndexEntry copyOf(const IndexEntryView& entry) {
    return {Bytes(entry.key.begin(), entry.key.end()), entry.row, entry.leafPage};
  }
  operator IndexEntryView() const { return {key, row, leafPage}; }
};

// Promises: whether two keys hold the same bytes.
inline bool sameKey(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// The order Jet keeps an index's entries in: by key bytes (a key that is a
// prefix of another first), then by the row pointer as stored (page
// big-endian, then row), which is the order of (page, row).
inline bool inJetOrder(const IndexEntryView& a, const IndexEntryView& b) {
  return !sameKey(a.key, b.key) ? std::ranges::lexicographical_compare(a.key, b.key) : a.row < b.row;
}

using IndexEntrySink = std::function<void(const IndexEntryView&)>;

// The entries of one index page, prefix restored, each with its child page
// (0 on a leaf page). Reading another page reuses the buffers, so that a
// walk of a whole tree allocates only while they grow.
class IndexPageReader {
 public:
  IndexPageReader() = default;
  IndexPageReader(const IndexPageReader&) = delete;
  IndexPageReader& operator=(const IndexPageReader&) = delete;
  IndexPageReader(IndexPageReader&&) = default;
  IndexPageReader& operator=(IndexPageReader&&) = default;

  // Requires: an index page of `format`.
  // Promises: its entries in page order, the ones read before forgotten; or
  // Error when the bitmap points past the page or an entry is too short.
  void read(const Format& format, ByteView page);

  std::size_t size() const { return entries_.size(); }
  // Promises: entry `i`'s key and row pointer (a node entry's child left
  // off), valid until the next read.
  ByteView entry(std::size_t i) const {
    return ByteView(buffer_).subspan(entries_[i].start, entries_[i].size);
  }
  PageNumber child(std::size_t i) const { return entries_[i].child; }

 private:
  struct Placed {
    std::size_t start = 0;
    std::size_t size = 0;
    PageNumber child = 0;
  };
  Bytes buffer_;
  std::vector<Placed> entries_;
};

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
                                      const IndexEntrySink& onEntry);

  const std::vector<IndexEntry>& entries() const { return entries_; }
  // Every index page of the tree, nodes and leaves.
  const std::vector<PageNumber>& pages() const { return pages_; }

 private:
  void visit(PageFile& file, const Format& format, PageNumber page, unsigned depth, const IndexEntrySink& onEntry);

  std::vector<IndexEntry> entries_;
  std::vector<PageNumber> pages_;
  std::unordered_set<PageNumber> visited_;
  IndexPageReader reader_;
};

// One entry of an index page as IndexPageReader gives it, copied.
struct IndexPageEntry {
  Bytes bytes;  // key and row pointer
  PageNumber child = 0;
};
// Promises: what IndexPageReader::read gives, copied.
std::vector<IndexPageEntry> readIndexPage(const Format& format, ByteView page);

// The fields of an index page and its entries that the tree's reader, its
// builder and the page writer share.
// Requires: an index page of `format`. Promises: its prefix length.
std::size_t readIndexPrefixLength(const Format& format, ByteView page);
// Requires: an index page of `format`; `prefix` fits the field.
void writeIndexPrefixLength(const Format& format, std::span<std::uint8_t> page, std::size_t prefix);
// Requires: room for kIndexRowPointerSize bytes at `at`.
// Promises: `row` written there as an entry stores it.
inline void storeIndexRowPointer(std::uint8_t* at, RowPointer row) {
  at[0] = static_cast<std::uint8_t>(row.page >> 16);
  at[1] = static_cast<std::uint8_t>(row.page >> 8);
  at[2] = static_cast<std::uint8_t>(row.page);
  at[3] = row.row;
}
// Promises: `row` appended to `entry` as an entry stores it.
void appendIndexRowPointer(Bytes& entry, RowPointer row);
// Promises: the row pointer an entry stores at `at`, or Error past the end.
inline RowPointer readIndexRowPointer(ByteView entry, std::size_t at) {
  return RowPointer{readU24BigEndian(entry, at, "index row pointer"), readU8(entry, at + 3, "index row pointer")};
}
// Promises: `child` appended to a node entry as it stores it.
void appendIndexChild(Bytes& entry, PageNumber child);
// Requires: a whole node entry. Promises: the child page it stores at its end.
PageNumber readIndexChild(ByteView entry);

}  // namespace morvane::jet

#endif
