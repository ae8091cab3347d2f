#ifndef MORVANE_JET_INDEX_ENTRY_BUILDER_H
#define MORVANE_JET_INDEX_ENTRY_BUILDER_H

#include <map>
#include <vector>

#include "storage/index_key.h"
#include "storage/index_tree.h"

namespace morvane::jet {

// Builds the leaf entries of one real index from its table's rows: what
// IndexTree::read gives for a sound tree, so that a broken tree can be
// rebuilt from the rows alone.
class IndexEntryBuilder {
 public:
  // Requires: `index` is a real index of `definition`, both alive as long as
  // the builder.
  // Promises: an empty builder, or Error as IndexKeyEncoder gives it.
  IndexEntryBuilder(const Format& format, const TableDefinition& definition, const RealIndex& index);
  IndexEntryBuilder(const IndexEntryBuilder&) = delete;
  IndexEntryBuilder& operator=(const IndexEntryBuilder&) = delete;

  // Requires: the values of a live row (as RowReader::decode gives them) and
  // its listed place (its stub when the row was forwarded), each row once.
  // Promises: the row's entry kept, unless the index ignores nulls and every
  // value it indexes is null; Error when a value is not of its column's type.
  void add(const std::vector<Value>& rowValues, RowPointer row);
  // Requires: an entry the index stores (IndexTree gives them), each row's
  // at most once beside those add is given.
  // Promises: the entry kept with its key as stored: what Access wrote is
  // never replaced by a key of the engine's.
  void addStored(IndexEntry entry);

  // Promises: the positions in a row's values that add reads; a caller may
  // leave every other value null (RowReader::decodeColumns).
  std::vector<std::size_t> valuesRead() const { return encoder_.valuesRead(); }
  // Promises: the entries kept so far, and the bytes of their keys.
  std::size_t entryCount() const { return entries_.size(); }
  std::uint64_t keyBytes() const { return keyBytes_; }

  // Requires: called once, after the last add.
  // Promises: the entries in Jet's order (key bytes, a key that is a prefix
  // of another first, then row pointer), or Error naming two rows with the
  // same key when the index is unique (rows whose indexed values are all
  // null may share a key).
  std::vector<IndexEntry> finish();
  // Requires: as finish.
  // Promises: the entries in Jet's order, sharing keys or not; in `shared`,
  // the rows of each two neighbouring entries of a unique index that share
  // a key (rows whose indexed values are all null may).
  std::vector<IndexEntry> finishKeepingSharedKeys(std::vector<std::pair<RowPointer, RowPointer>>& shared);

  // Requires: `built` an entry the builder made, `stored` the key an index
  // holds for the same row.
  // Promises: how the two compare (index_key.h): only a key of non-ASCII
  // text can differ without being proven wrong.
  KeyAgreement compareStoredKey(const Bytes& stored, const IndexEntry& built) const;

 private:
  IndexKeyEncoder encoder_;
  const RealIndex& index_;
  std::vector<IndexEntry> entries_;
  std::map<RowPointer, KeyTrust> inexact_;  // the rows whose keys are not wholly known to be Jet's
  std::uint64_t keyBytes_ = 0;
  Bytes allNullKey_;  // the key of a row whose indexed values are all null; empty when no row's can be
};

}  // namespace morvane::jet

#endif
