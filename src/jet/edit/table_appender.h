#ifndef MORVANE_JET_TABLE_APPENDER_H
#define MORVANE_JET_TABLE_APPENDER_H

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "jet/database.h"
#include "storage/data_page_builder.h"
#include "storage/index_entry_builder.h"
#include "storage/long_value_writer.h"
#include "edit/page_patch.h"
#include "storage/row_builder.h"

namespace morvane::jet {

// Adds rows to one table of a database, as Access adds new rows at the end
// of a file: each row built from its values onto fresh data pages of the
// table, its memo and OLE values kept in the row when short (up to 64
// bytes, as Access keeps them), else in one row of a long-value page, else
// chained over several, on long-value pages of the column. New pages are
// numbered on from the first page given. When done, every index of the table is
// built afresh onto new pages from the entries it stores and those of the
// new rows (the old trees' pages are left owned by nothing), and the table's usage maps and
// definition (row count, autonumber seed, index roots) are rewritten in
// place. The global map on page 1 is the caller's to tell of the new pages
// (markPagesInUse in table_creator.h). Holds one open data page, one open page per long-value column and
// every index entry of the table's rows.
class TableAppender {
 public:
  // Requires: `database` is open on the file the pages are meant for and
  // stays open; `definition` is one of its tables, with usage maps for its
  // data and its long values; `emit` takes each new page (decoded; encoding
  // it is the writer's business).
  // Promises: an appender whose first new page is the file's page count;
  // every entry of the table's indexes read and kept as stored, or Error as
  // reading them gives it, or when an index has no key encoding (see
  // whyRowsCannotBeAdded).
  TableAppender(Database& database, const TableDefinition& definition, PageNumber firstNewPage, PageSink emit);

  // Promises: why no row can be added to the table (an index whose keys the
  // engine cannot compute: a sort order or column type without a key
  // encoding), or nothing when rows can be.
  static std::optional<std::string> whyRowsCannotBeAdded(const Format& format, const TableDefinition& definition);
  TableAppender(const TableAppender&) = delete;
  TableAppender& operator=(const TableAppender&) = delete;
  ~TableAppender();

  // Requires: one value per column of the definition, of the type value.h
  // gives for it.
  // Promises: the row stored; where it is. Error as FieldEncoder or
  // RowBuilder gives it, or when a unique index would hold its key twice
  // (reported by finish).
  RowPointer append(const std::vector<Value>& values);

  // Requires: as append.
  // Promises: the row stored as a deleted row of the table is left: its slot
  // flagged deleted, its long values written but owned by no live row, no
  // index entry, not counted. What a file carries after rows were deleted.
  RowPointer appendDeleted(const std::vector<Value>& values);

  // Requires: called once, after the last append; `patch` is over the
  // database's file.
  // Promises: the open pages and the index trees passed to `emit`, the
  // changes to the table's map rows and definition made in `patch`. Error
  // when a unique index would hold a key twice, or a usage map row cannot
  // reach the pages it has to mark.
  void finish(PagePatch& patch);

  // The first page number no new page has taken: the file's page count
  // once every page is written (when the file had no page past
  // `firstNewPage`).
  PageNumber endPage() const { return nextPage_; }
  // Promises: about what the table's index trees take when finish() writes
  // them: each entry held, its key and row pointer whole (a tree takes less
  // where neighbouring keys share their first bytes).
  std::uint64_t indexBytesHeld() const;
  // Rows appended with append().
  std::uint64_t liveRowsAppended() const { return liveAppended_; }

 private:
  RowPointer store(const std::vector<Value>& values, bool deleted);
  Bytes longValueField(const Column& column, const Value& value);
  void closePage();
  Bytes mapRow(RowPointer map, std::vector<PageNumber> added);

  Database& database_;
  const TableDefinition& definition_;
  const Format& format_;
  PageSink emit_;
  FieldEncoder encoder_;
  RowBuilder rows_;
  PageNumber nextPage_;
  DataPageBuilder page_;
  PageNumber pageNumber_ = 0;  // 0: no page open
  std::vector<std::uint8_t> deletedOnPage_;
  std::vector<PageNumber> dataPages_;
  std::map<std::uint16_t, std::unique_ptr<LongValueWriter>> longValues_;  // by column number
  std::vector<std::unique_ptr<IndexEntryBuilder>> indexes_;
  std::uint64_t liveAppended_ = 0;
  std::int64_t highestAutoNumber_ = 0;
};

}  // namespace morvane::jet

#endif
