/*
 * Rows go in through store(), which encodes each value, sends long memo and OLE data to a writer
 * for its column, builds the row and puts it on the open data page, closing that page when the
 * next row does not fit. Row data, long values and rebuilt usage maps draw page numbers from one
 * counter, nextPage_, and new pages leave through emit_. Index entries pile up in memory, the
 * stored ones loaded by the constructor and the new ones added as rows arrive. finish() then
 * writes the trees and records the new pages, roots and counts in the patch, so until it has run
 * nothing in the table points to the new rows.
 */
#include "edit/table_appender.h"

#include <algorithm>

#include "storage/index_tree_builder.h"
#include "storage/usage_map_builder.h"
#include "storage/header.h"

namespace morvane::jet {

namespace {

// Access keeps a memo or OLE value in its row up to this many bytes.
constexpr std::size_t kMaxInlineLongValue = 64;

}  // namespace

// The definition is held by reference, so it must outlive the appender: finish() still reads its
// maps, offsets and counts.
TableAppender::TableAppender(Database& database, const TableDefinition& definition, PageNumber firstNewPage,
                             PageSink emit)
    : database_(database),
      definition_(definition),
      format_(database.format()),
      emit_(std::move(emit)),
      encoder_(database.format(), database.header().codePage()),
      rows_(database.format(), definition),
      nextPage_(firstNewPage),
      page_(database.format()) {
  // The rows already there keep the keys their indexes store: Access wrote
  // them, and the engine's own encoding is not known to be exact for every
  // text (index_key.h). Only the rows appended get keys of the engine's.
  for (const RealIndex& index : definition.realIndexes()) {
    // Builders stand in the order of realIndexes(), and finish() pairs the two lists by position.
    auto& builder = indexes_.emplace_back(std::make_unique<IndexEntryBuilder>(format_, definition, index));
    IndexTree::walk(database.file(), format_, index.rootPage,
                    [&](const IndexEntryView& entry) { builder->addStored(IndexEntry::copyOf(entry)); });
  }
}

std::optional<std::string> TableAppender::whyRowsCannotBeAdded(const Format& format,
                                                               const TableDefinition& definition) {
  for (const RealIndex& index : definition.realIndexes())
    if (auto why = IndexKeyEncoder::refusal(format, definition, index)) return why;
  return std::nullopt;
}

TableAppender::~TableAppender() = default;

RowPointer TableAppender::append(const std::vector<Value>& values) { return store(values, false); }

RowPointer TableAppender::appendDeleted(const std::vector<Value>& values) { return store(values, true); }

// The encoded length picks the form, and the limit is inclusive: 64 bytes stay in the row, 65 go
// to the column's writer, which is made on first need.
Bytes TableAppender::longValueField(const Column& column, const Value& value) {
  const Bytes data = encoder_.encodeLongValueData(column, value);
  if (data.size() <= kMaxInlineLongValue) return inlineLongValue(data);
  auto& writer = longValues_[column.number];
  if (!writer) {
    // Checked before a writer exists, because finish() records long-value pages only for columns
    // listed here; pages of another column would belong to no map.
    const auto& maps = definition_.longValueMaps();
    if (std::none_of(maps.begin(), maps.end(),
                     [&](const LongValueMaps& m) { return m.columnNumber == column.number && m.owned.page != 0; }))
      throw Error(ErrorKind::Corrupt, "column '" + column.name + "' has no usage map for its long values");
    writer = std::make_unique<LongValueWriter>(format_, [this] { return nextPage_++; }, emit_);
  }
  // Measured against an empty page, not against what is left on a page already in use.
  const LongValueKind kind =
      data.size() <= DataPageBuilder(format_).room() ? LongValueKind::SingleRow : LongValueKind::Chained;
  return storedLongValue(kind, static_cast<std::uint32_t>(data.size()), writer->add(kind, data));
}

RowPointer TableAppender::store(const std::vector<Value>& values, bool deleted) {
  const auto& columns = definition_.columns();
  if (values.size() != columns.size())
    throw Error(ErrorKind::InvalidRequest, "a row of " + std::to_string(values.size()) + " values");
  std::vector<Bytes> stored(columns.size());
  std::vector<RowField> fields(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    RowField& field = fields[i];
    field.present = true;
    if (column.type() == ColumnType::Boolean) {
      // A boolean is its null flag; a missing one is false.
      field.isNull = !(std::holds_alternative<bool>(values[i]) && std::get<bool>(values[i]));
      continue;
    }
    if (isNull(values[i])) continue;
    field.isNull = false;
    stored[i] = column.isLongValue() ? longValueField(column, values[i]) : encoder_.encode(column, values[i]);
    field.bytes = stored[i];
    // Deleted rows count here too, so a number used by one still raises the seed.
    if (column.isAutoNumber() && column.type() == ColumnType::Long)
      highestAutoNumber_ = std::max(highestAutoNumber_, std::get<std::int64_t>(values[i]));
  }
  const Bytes row = rows_.build(fields);
  // The built row's size decides whether a new page is needed. Page 0 stands for no open page, in
  // which case closePage() returns at once.
  if (pageNumber_ == 0 || !page_.fits(row.size())) {
    closePage();
    pageNumber_ = nextPage_++;
  }
  const RowPointer where{pageNumber_, page_.add(row)};
  if (deleted) {
    deletedOnPage_.push_back(where.row);
  } else {
    for (auto& index : indexes_) index->add(values, where);
    ++liveAppended_;
  }
  return where;
}

void TableAppender::closePage() {
  if (pageNumber_ == 0) return;
  Bytes page = page_.finish(definition_.page());
  // Flags are set on the finished bytes, before the page is handed to emit_.
  for (std::uint8_t row : deletedOnPage_) markRowDeleted(format_, page, row);
  emit_(pageNumber_, std::move(page));
  dataPages_.push_back(pageNumber_);
  page_ = DataPageBuilder(format_);
  deletedOnPage_.clear();
  pageNumber_ = 0;
}

// Returns the map with the added pages joined to those stored in the file. The new row is built
// for the stored row's size because replaceRow() refuses a different length.
Bytes TableAppender::mapRow(RowPointer map, std::vector<PageNumber> added) {
  const UsageMap stored = UsageMap::read(database_.file(), format_, map);
  std::vector<PageNumber> marked = stored.pages().list();
  marked.insert(marked.end(), added.begin(), added.end());
  return buildUsageMap(format_, stored.raw().size(), PageSet::of(std::move(marked)), [this] { return nextPage_++; },
                       emit_);
}

// Ten entries whose keys total 90 bytes count as 90 + 10 * 4 = 130. Indexes already released by
// finish() count nothing.
std::uint64_t TableAppender::indexBytesHeld() const {
  constexpr std::uint64_t kStoredRowPointerBytes = 4;  // page (3 bytes) and row
  std::uint64_t bytes = 0;
  for (const auto& index : indexes_)
    if (index) bytes += index->keyBytes() + index->entryCount() * kStoredRowPointerBytes;
  return bytes;
}

void TableAppender::finish(PagePatch& patch) {
  closePage();
  if (!dataPages_.empty()) {
    patch.replaceRow(definition_.ownedMap(), mapRow(definition_.ownedMap(), dataPages_));
    // Only the last page is marked as having room, since each earlier one was closed when a row
    // did not fit. With new pages 200, 201 and 202, the owned map gains all three and the free map
    // only 202.
    if (definition_.freeMap().page != 0)
      patch.replaceRow(definition_.freeMap(), mapRow(definition_.freeMap(), {dataPages_.back()}));
  }
  for (const LongValueMaps& maps : definition_.longValueMaps()) {
    auto writer = longValues_.find(maps.columnNumber);
    // A column whose new values all stayed in their rows has no writer, and its maps are left
    // alone.
    if (writer == longValues_.end()) continue;
    writer->second->finish();
    const PageSet& pages = writer->second->pages();
    patch.replaceRow(maps.owned, mapRow(maps.owned, pages.list()));
    if (maps.free.page != 0) patch.replaceRow(maps.free, mapRow(maps.free, {pages.last()}));
  }

  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    const RealIndex& index = definition_.realIndexes()[i];
    // The tree numbers its pages itself from here, so nothing else may draw on nextPage_ until it
    // is moved past them: a tree of 3 pages from 120 leaves it at 123.
    const PageNumber first = nextPage_;
    std::vector<PageNumber> pages;
    IndexTreeBuilder tree(format_, definition_.page(), first, [&](PageNumber number, Bytes page) {
      pages.push_back(number);
      emit_(number, std::move(page));
    });
    for (const IndexEntry& entry : indexes_[i]->finish()) tree.add(entry);
    // Frees this index's entries before the next tree is built.
    indexes_[i].reset();
    const PageNumber root = tree.finish();
    nextPage_ = first + static_cast<PageNumber>(pages.size());
    // The tree's own pages come first, so a reference map's bitmap pages
    // follow them.
    if (index.ownedMap.page != 0) {
      // mapRow() would keep the old tree's pages; this set holds the new tree's alone, and the
      // stored map is read just for its size.
      const UsageMap stored = UsageMap::read(database_.file(), format_, index.ownedMap);
      patch.replaceRow(index.ownedMap, buildUsageMap(format_, stored.raw().size(), PageSet::of(pages),
                                                     [this] { return nextPage_++; }, emit_));
    }
    patch.writeDefinitionU32(definition_, index.definitionOffset + format_.realIndexRootOffset, root);
  }
  patch.writeDefinitionU32(definition_, format_.tdefRowCountOffset,
                           definition_.rowCount() + static_cast<std::uint32_t>(liveAppended_));
  // The seed only moves up: with a seed of 50, a highest number of 47 changes nothing and 53 is
  // stored.
  if (highestAutoNumber_ > std::int64_t{definition_.autoNumberSeed()})
    patch.writeDefinitionU32(definition_, format_.tdefAutoNumberOffset, static_cast<std::uint32_t>(highestAutoNumber_));
}

}  // namespace morvane::jet
