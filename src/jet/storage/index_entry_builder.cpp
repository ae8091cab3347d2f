/*
 * Collects one index entry per row, encoded here or taken as stored, then sorts them and looks for
 * duplicate keys in a unique index. Trust details are kept apart from the entries, only for rows
 * with inexact text, so stored keys can still be compared after the entries have been handed over.
 */
#include "storage/index_entry_builder.h"

#include <algorithm>

#include "jet/value_text.h"

namespace morvane::jet {

namespace {

std::string rowName(RowPointer row) {
  return "row " + std::to_string(row.row) + " of page " + std::to_string(row.page);
}

}  // namespace

IndexEntryBuilder::IndexEntryBuilder(const Format& format, const TableDefinition& definition,
                                     const RealIndex& index)
    : encoder_(format, definition, index), index_(index) {
  // The all-null key is encoded once so that finishing can exempt it from the uniqueness check.
  // With a Boolean column in the index allNull is false, and the key stays empty.
  const std::vector<Value> nulls(definition.columns().size());
  if (encoder_.allNull(nulls)) allNullKey_ = encoder_.encode(nulls);
}

void IndexEntryBuilder::add(const std::vector<Value>& rowValues, RowPointer row) {
  const bool allNull = encoder_.allNull(rowValues);
  if (allNull && index_.ignoresNulls()) return;
  KeyTrust trust;
  IndexEntry entry{encoder_.encode(rowValues, &trust), row, 0};
  // Only inexact rows are recorded; compareStoredKey takes a missing record to mean that any
  // difference is real.
  if (std::any_of(trust.parts.begin(), trust.parts.end(), [](const KeyTrust::Part& p) { return !p.text.exact; }))
    inexact_.emplace(row, std::move(trust));
  keyBytes_ += entry.key.size();
  entries_.push_back(std::move(entry));
}

void IndexEntryBuilder::addStored(IndexEntry entry) {
  keyBytes_ += entry.key.size();
  entries_.push_back(std::move(entry));
}

std::vector<IndexEntry> IndexEntryBuilder::finish() {
  std::vector<std::pair<RowPointer, RowPointer>> shared;
  std::vector<IndexEntry> entries = finishKeepingSharedKeys(shared);
  if (!shared.empty()) {
    // The pairs carry only row pointers, so the key for the message is looked up again in the
    // sorted entries.
    const IndexEntry& first = *std::find_if(entries.begin(), entries.end(),
                                            [&](const IndexEntry& e) { return e.row == shared.front().first; });
    throw Error(ErrorKind::Corrupt,
                "a unique index has the same key (" + hexText(first.key) + ") for " + rowName(shared.front().first) +
                    " and " + rowName(shared.front().second));
  }
  return entries;
}

std::vector<IndexEntry> IndexEntryBuilder::finishKeepingSharedKeys(
    std::vector<std::pair<RowPointer, RowPointer>>& shared) {
  std::sort(entries_.begin(), entries_.end(), inJetOrder);
  if (index_.isUnique()) {
    // Sorting has put equal keys side by side, so comparing neighbours is enough. Three rows A, B
    // and C with one key give the pairs (A, B) and (B, C).
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      const IndexEntry& previous = entries_[i - 1];
      if (entries_[i].key == previous.key && previous.key != allNullKey_)
        shared.emplace_back(previous.row, entries_[i].row);
    }
  }
  // This moves the entries out, which is why finishing is a one-time step.
  return std::move(entries_);
}

KeyAgreement IndexEntryBuilder::compareStoredKey(const Bytes& stored, const IndexEntry& built) const {
  if (stored == built.key) return KeyAgreement::Same;
  const auto trust = inexact_.find(built.row);
  if (trust == inexact_.end()) return KeyAgreement::Differs;
  // The qualifier is needed: the member function hides the free one of the same name.
  return jet::compareStoredKey(stored, built.key, trust->second);
}

}  // namespace morvane::jet
