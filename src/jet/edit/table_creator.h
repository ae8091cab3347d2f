#ifndef MORVANE_JET_TABLE_CREATOR_H
#define MORVANE_JET_TABLE_CREATOR_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/data_page_builder.h"
#include "jet/database.h"
#include "edit/page_patch.h"
#include "jet/value.h"

namespace morvane::jet {

// A table to add to a database: its name, its columns (laid out by
// newTableLayout) and its type (kUserTableType or kSystemTableType).
struct NewTable {
  std::string name;
  std::vector<Column> columns;
  std::uint8_t tableType = 0;
  DateTime created;  // its catalog row's creation and update dates
};

// Adds an empty table to a database file the caller is making (never to a
// user's file in place): its definition page(s) and a page holding its
// usage maps (table, free space, each long-value column) go at the end of
// the file; its catalog row is a copy of that of `templateTable` (same
// parent, owner, type and flags) with its own id, name and dates, and no
// properties; the template's access rows in MSysACEs are copied for it, so
// that whoever could read the template can read it.
//
// Requires: `database` open on the file `patch` is over; `firstNewPage` the
// file's page count; `templateTable` a local table of the database; `emit`
// writes each new page at its number.
// Promises: the new pages passed to `emit`, the changes to MSysObjects and
// MSysACEs (rows added, indexes rebuilt on new pages, maps and row counts)
// made in `patch`; returns the first page number no new page took. The page
// 1 map does not know the new pages yet: see markPagesInUse. Error when the
// name is taken, the template is missing, or a name cannot be stored.
PageNumber createTable(Database& database, const NewTable& table, const std::string& templateTable,
                       PageNumber firstNewPage, const PageSink& emit, PagePatch& patch);

// Requires: `database` open on the file `patch` is over, which now has
// `pageCount` pages, pages from `firstNewPage` on new.
// Promises: the global map on page 1 changed in `patch` to hold the new
// pages as in use (a reference map's bitmap pages rewritten and passed to
// `emit`). Error when a reference map has no bitmap page for them.
void markPagesInUse(Database& database, PageNumber firstNewPage, PageNumber pageCount, const PageSink& emit,
                    PagePatch& patch);

// Requires: `path` a database file being made (published nowhere yet),
// stored with `password`; `rows` each one value per column of `table`.
// Promises: `table` created as createTable does, holding `rows`, and page 1
// told of every new page, all written to the file. When the file already
// has a table of that name, `rows` are added to it instead, each value in
// the column of the same name (columns the new table lacks left null).
// Error as those steps give it; the file is then not to be published.
void addTableWithRows(const std::filesystem::path& path, const std::optional<std::string>& password,
                      const NewTable& table, const std::string& templateTable,
                      const std::vector<std::vector<Value>>& rows);

}  // namespace morvane::jet

#endif
