#include "check/page_ownership.h"

#include "storage/index_tree.h"

namespace morvane::jet {

bool PageOwnership::claim(PageNumber page, Kind kind, const std::string& object) {
  if (page >= owners_.size()) return true;
  Owner& current = owners_[page];
  if (current.kind == Kind::None) {
    current = Owner{kind, object};
    return true;
  }
  if (kind == Kind::MapStorage && current.kind == Kind::MapStorage) return true;
  return current.kind == kind && current.object == object;
}

std::uint64_t PageOwnership::liveRows(PageNumber definitionPage) const {
  auto found = liveRows_.find(definitionPage);
  return found == liveRows_.end() ? 0 : found->second;
}

void PageOwnership::walkRows(Database& database, const TableDefinition& definition, const std::string& object,
                             const Problem& report, Visitor* visitor) {
  std::unique_ptr<RowCursor> cursor;
  try {
    cursor = database.rows(definition);
  } catch (const Error& error) {
    report(definition.ownedMap().page, object, std::string("usage map unreadable: ") + error.what());
    if (visitor) visitor->rowsUnreadable(definition);
    return;
  }
  LongValueReader longValues(database.file(), database.format());
  std::uint64_t& count = liveRows_[definition.page()];
  const std::string lvObject = "long values of " + object;
  // Each call of next() moves past one slot or page even when it throws, so
  // the walk ends.
  for (;;) {
    try {
      if (!cursor->next()) break;
    } catch (const Error& error) {
      report(cursor->position().page, object, error.what());
      if (visitor) visitor->rowsUnreadable(definition);
      continue;
    }
    ++count;
    const RowPointer at = cursor->position();
    try {
      std::vector<RowField> fields;
      try {
        fields = cursor->fields();
      } catch (const Error&) {
        if (visitor) visitor->row(definition, *cursor, nullptr);
        throw;
      }
      if (visitor) visitor->row(definition, *cursor, &fields);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!definition.columns()[i].isLongValue() || fields[i].isNull || !fields[i].present) continue;
        std::vector<RowPointer> visited;
        try {
          longValues.read(fields[i].bytes, &visited);
        } catch (const Error& error) {
          report(at.page, object, "row " + std::to_string(at.row) + ", column '" + definition.columns()[i].name +
                                      "': " + error.what());
        }
        for (RowPointer row : visited) {
          if (!claim(row.page, Kind::LongValues, lvObject))
            report(row.page, lvObject, "page also belongs to " + owner(row.page).object);
        }
      }
    } catch (const Error& error) {
      report(at.page, object, "row " + std::to_string(at.row) + ": " + error.what());
    }
  }
}

std::uint32_t PageOwnership::unreachablePages() const {
  std::uint32_t count = 0;
  for (const auto& owner : owners_) count += owner.kind == Kind::None ? 1 : 0;
  return count;
}

PageOwnership PageOwnership::build(Database& database, const Problem& problem, Visitor* visitor) {
  PageFile& file = database.file();
  const Format& format = database.format();
  PageOwnership ownership;
  ownership.owners_.resize(file.pageCount());
  auto report = [&](PageNumber page, const std::string& object, const std::string& message) {
    if (!ownership.firstProblem_)
      ownership.firstProblem_ = "page " + std::to_string(page) + ": " + object + ": " + message;
    if (problem) problem(page, object, message);
  };
  auto claim = [&](PageNumber page, Kind kind, const std::string& object) {
    if (!ownership.claim(page, kind, object))
      report(page, object, "page also belongs to " + ownership.owner(page).object);
  };
  // Reads the map at `where` and claims its row's page and bitmap pages.
  // A map pointer of page 0 is a map not yet made (a long-value column that
  // never held a long value).
  auto readMap = [&](RowPointer where, const std::string& object) -> std::optional<UsageMap> {
    if (where.page == 0) return std::nullopt;
    try {
      UsageMap map = UsageMap::read(file, format, where);
      claim(where.page, Kind::MapStorage, "usage maps");
      for (PageNumber bitmap : map.bitmapPages()) claim(bitmap, Kind::Bitmap, object);
      return map;
    } catch (const Error& error) {
      report(where.page, object, std::string("usage map unreadable: ") + error.what());
      return std::nullopt;
    }
  };

  claim(0, Kind::Header, "header");
  if (file.pageCount() > kGlobalUsageMapPage) {
    claim(kGlobalUsageMapPage, Kind::GlobalMap, "global usage map");
    // Row 1 of page 1 is a second map; when it is a reference map its bitmap
    // pages must be kept. Row 0 is always there: a page 1 without it (blanked,
    // say) is reported.
    for (RowPointer where : pageOneMapRows(file, format)) {
      try {
        UsageMap map = UsageMap::read(file, format, where);
        for (PageNumber bitmap : map.bitmapPages()) claim(bitmap, Kind::Bitmap, "global usage map");
      } catch (const Error& error) {
        report(kGlobalUsageMapPage, "global usage map", error.what());
      }
    }
  }

  std::map<PageNumber, const CatalogEntry*> tablesByPage;
  for (const CatalogEntry* table : database.tables(true)) tablesByPage[table->definitionPage()] = table;
  for (const CatalogEntry* table : database.tables(true)) {
    const std::string object = "table '" + table->name + "'";
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error& error) {
      report(table->definitionPage(), object, error.what());
      continue;
    }
    for (PageNumber page : definition->chain()) claim(page, Kind::Definition, object);
    if (visitor) visitor->tableBegins(*definition);

    if (auto owned = readMap(definition->ownedMap(), object)) {
      for (PageNumber page : owned->pages()) {
        DataPage data(format, file.page(page));
        if (data.holdsRowsOf(definition->page()))
          claim(page, Kind::Data, object);
        else if (data.holdsTableRows() && tablesByPage.contains(data.owner()))
          report(page, object, "usage map marks a data page of table '" + tablesByPage[data.owner()]->name + "'");
      }
    }
    readMap(definition->freeMap(), object);

    for (std::size_t i = 0; i < definition->realIndexes().size(); ++i) {
      const RealIndex& index = definition->realIndexes()[i];
      const std::string indexObject = "index " + std::to_string(i) + " of " + object;
      readMap(index.ownedMap, indexObject);
      try {
        const std::vector<PageNumber> pages =
            IndexTree::walk(file, format, index.rootPage, [&, i](IndexEntry&& entry) {
              if (visitor) visitor->entry(*definition, i, std::move(entry));
            });
        for (PageNumber page : pages) claim(page, Kind::Index, indexObject);
        if (visitor) visitor->treeRead(*definition, i, pages);
      } catch (const Error& error) {
        report(index.rootPage, indexObject, error.what());
      }
    }

    for (const LongValueMaps& maps : definition->longValueMaps()) {
      const std::string lvObject = "long values of " + object;
      if (auto owned = readMap(maps.owned, lvObject)) {
        for (PageNumber page : owned->pages())
          if (DataPage(format, file.page(page)).isLongValuePage()) claim(page, Kind::LongValues, lvObject);
      }
      readMap(maps.free, lvObject);
    }
    ownership.walkRows(database, *definition, object, report, visitor);
  }
  return ownership;
}

}  // namespace morvane::jet
