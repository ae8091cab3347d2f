#include "jet/page_ownership.h"

#include "storage/index_tree.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet {

// One walk of a database: the ownership it fills, where it reports the
// problems it meets, and whom it hands what it reads.
class PageOwnership::Walk {
 public:
  Walk(Database& database, PageOwnership& ownership, const Problem& problem, Visitor* visitor)
      : database_(database), file_(database.file()), format_(database.format()), ownership_(ownership),
        problem_(problem), visitor_(visitor) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Promises: the problem passed on (when there is whom to), and kept as
  // firstProblem() when it is the first.
  void report(PageNumber page, const std::string& object, const std::string& message) {
    if (!ownership_.firstProblem_)
      ownership_.firstProblem_ = "page " + std::to_string(page) + ": " + object + ": " + message;
    if (problem_) problem_(page, object, message);
  }

  // Promises: `page` claimed for `object`, or the contradiction reported.
  void claim(PageNumber page, Kind kind, const std::string& object) {
    claim(page, kind, ownership_.objectId(object), object);
  }
  // Requires: `id` the number of `object`, for claims made in bulk.
  void claim(PageNumber page, Kind kind, std::uint32_t id, const std::string& object) {
    if (!ownership_.claim(page, kind, id))
      report(page, object, "page also belongs to " + ownership_.owner(page).object);
  }

  // Promises: the map at `where`, its row's page and its bitmap pages
  // claimed; nothing for a map pointer of page 0 (a map not yet made: a
  // long-value column that never held a long value) or, reported, for a
  // map that cannot be read.
  std::optional<UsageMap> readMap(RowPointer where, const std::string& object) {
    if (where.page == 0) return std::nullopt;
    try {
      UsageMap map = UsageMap::read(file_, format_, where);
      claim(where.page, Kind::MapStorage, "usage maps");
      for (PageNumber bitmap : map.bitmapPages()) claim(bitmap, Kind::Bitmap, object);
      return map;
    } catch (const Error& error) {
      report(where.page, object, std::string("usage map unreadable: ") + error.what());
      return std::nullopt;
    }
  }

  // Promises: page 1 and the bitmap pages of its maps claimed.
  void pageOne() {
    if (file_.pageCount() <= kGlobalUsageMapPage) return;
    claim(kGlobalUsageMapPage, Kind::GlobalMap, "global usage map");
    // Row 1 of page 1 is a second map; when it is a reference map its bitmap
    // pages must be kept. Row 0 is always there: a page 1 without it (blanked,
    // say) is reported.
    for (RowPointer where : pageOneMapRows(file_, format_)) {
      try {
        UsageMap map = UsageMap::read(file_, format_, where);
        for (PageNumber bitmap : map.bitmapPages()) claim(bitmap, Kind::Bitmap, "global usage map");
      } catch (const Error& error) {
        report(kGlobalUsageMapPage, "global usage map", error.what());
      }
    }
  }

  // Promises: every page the table reaches claimed: its definition, its
  // maps and the data pages they mark, its index trees, its long values;
  // what is read handed to the visitor.
  void table(const TableDefinition& definition, const std::string& object,
             const std::map<PageNumber, const CatalogEntry*>& tablesByPage) {
    for (PageNumber page : definition.chain()) claim(page, Kind::Definition, object);
    if (visitor_) visitor_->tableBegins(definition);
    if (auto owned = readMap(definition.ownedMap(), object)) {
      const std::uint32_t id = ownership_.objectId(object);
      for (PageNumber page : owned->pages()) {
        DataPage data(format_, file_.page(page));
        if (data.holdsRowsOf(definition.page()))
          claim(page, Kind::Data, id, object);
        else if (const auto other = tablesByPage.find(data.owner());
                 data.holdsTableRows() && other != tablesByPage.end())
          report(page, object, "usage map marks a data page of table '" + other->second->name + "'");
      }
    }
    readMap(definition.freeMap(), object);
    indexes(definition, object);
    for (const LongValueMaps& maps : definition.longValueMaps()) {
      const std::string lvObject = "long values of " + object;
      if (auto owned = readMap(maps.owned, lvObject)) {
        const std::uint32_t id = ownership_.objectId(lvObject);
        for (PageNumber page : owned->pages())
          if (DataPage(format_, file_.page(page)).isLongValuePage()) claim(page, Kind::LongValues, id, lvObject);
      }
      readMap(maps.free, lvObject);
    }
    rows(definition, object);
  }

 private:
  // Promises: each real index's map and tree pages claimed, its entries
  // handed to the visitor; a tree that cannot be read reported.
  void indexes(const TableDefinition& definition, const std::string& object) {
    for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
      const RealIndex& index = definition.realIndexes()[i];
      const std::string indexObject = "index " + std::to_string(i) + " of " + object;
      readMap(index.ownedMap, indexObject);
      try {
        const std::vector<PageNumber> pages =
            IndexTree::walk(file_, format_, index.rootPage, [&, i](const IndexEntryView& entry) {
              if (visitor_) visitor_->entry(definition, i, entry);
            });
        const std::uint32_t id = ownership_.objectId(indexObject);
        for (PageNumber page : pages) claim(page, Kind::Index, id, indexObject);
        if (visitor_) visitor_->treeRead(definition, i, pages);
      } catch (const Error& error) {
        report(index.rootPage, indexObject, error.what());
      }
    }
  }

  // Promises: the table's live rows counted, the pages of their long values
  // claimed and each row handed to the visitor; what cannot be read
  // reported, the walk going on past it.
  void rows(const TableDefinition& definition, const std::string& object);

  Database& database_;
  PageFile& file_;
  const Format& format_;
  PageOwnership& ownership_;
  const Problem& problem_;
  Visitor* visitor_;
};

void PageOwnership::Walk::rows(const TableDefinition& definition, const std::string& object) {
  std::unique_ptr<RowCursor> cursor;
  try {
    cursor = database_.rows(definition);
  } catch (const Error& error) {
    report(definition.ownedMap().page, object, std::string("usage map unreadable: ") + error.what());
    if (visitor_) visitor_->rowsUnreadable(definition);
    return;
  }
  LongValueReader longValues(file_, format_);
  std::uint64_t& count = ownership_.liveRows_[definition.page()];
  const std::string lvObject = "long values of " + object;
  const std::uint32_t lvId = ownership_.objectId(lvObject);
  std::vector<RowField> fields;  // the row's, their storage kept row after row
  // Each call of next() moves past one slot or page even when it throws, so
  // the walk ends.
  for (;;) {
    try {
      if (!cursor->next()) break;
    } catch (const Error& error) {
      report(cursor->position().page, object, error.what());
      if (visitor_) visitor_->rowsUnreadable(definition);
      continue;
    }
    ++count;
    const RowPointer at = cursor->position();
    try {
      try {
        cursor->reader().split(cursor->bytes(), fields);
      } catch (const Error&) {
        if (visitor_) visitor_->row(definition, *cursor, nullptr);
        throw;
      }
      if (visitor_) visitor_->row(definition, *cursor, &fields);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!definition.columns()[i].isLongValue() || fields[i].isNull || !fields[i].present) continue;
        std::vector<RowPointer> visited;
        try {
          const Bytes data = longValues.read(fields[i].bytes, &visited);
          if (visitor_) visitor_->longValue(definition, i, data);
        } catch (const Error& error) {
          report(at.page, object, "row " + std::to_string(at.row) + ", column '" + definition.columns()[i].name +
                                      "': " + error.what());
        }
        for (RowPointer row : visited) {
          claim(row.page, Kind::LongValues, lvId, lvObject);
        }
      }
    } catch (const Error& error) {
      report(at.page, object, "row " + std::to_string(at.row) + ": " + error.what());
    }
  }
}

PageOwnership::Owner PageOwnership::owner(PageNumber page) const {
  const std::uint32_t owner = owners_[page];
  return Owner{static_cast<Kind>(owner & ((1u << kKindBits) - 1)), objects_[owner >> kKindBits]};
}

std::uint32_t PageOwnership::objectId(const std::string& object) {
  auto [found, added] = objectIds_.try_emplace(object, static_cast<std::uint32_t>(objects_.size()));
  if (added) objects_.push_back(object);
  return found->second;
}

bool PageOwnership::claim(PageNumber page, Kind kind, std::uint32_t object) {
  if (page >= owners_.size()) return true;
  const std::uint32_t claimed = object << kKindBits | static_cast<std::uint32_t>(kind);
  std::uint32_t& current = owners_[page];
  if (current == 0) {
    current = claimed;
    return true;
  }
  const Kind currentKind = owner(page).kind;
  if (kind == Kind::MapStorage && currentKind == Kind::MapStorage) return true;
  return current == claimed;
}

std::uint64_t PageOwnership::liveRows(PageNumber definitionPage) const {
  auto found = liveRows_.find(definitionPage);
  return found == liveRows_.end() ? 0 : found->second;
}

std::uint32_t PageOwnership::unreachablePages() const {
  std::uint32_t count = 0;
  for (std::uint32_t owner : owners_) count += owner == 0 ? 1 : 0;
  return count;
}

PageOwnership PageOwnership::build(Database& database, const Problem& problem, Visitor* visitor) {
  PageOwnership ownership;
  ownership.owners_.resize(database.file().pageCount());
  Walk walk(database, ownership, problem, visitor);
  walk.claim(0, Kind::Header, "header");
  walk.pageOne();
  std::map<PageNumber, const CatalogEntry*> tablesByPage;
  for (const CatalogEntry* table : database.tables(true)) tablesByPage[table->definitionPage()] = table;
  for (const CatalogEntry* table : database.tables(true)) {
    const std::string object = "table '" + table->name + "'";
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error& error) {
      walk.report(table->definitionPage(), object, error.what());
      continue;
    }
    walk.table(*definition, object, tablesByPage);
  }
  return ownership;
}

}  // namespace morvane::jet
