#ifndef MORVANE_JET_ROW_CURSOR_H
#define MORVANE_JET_ROW_CURSOR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jet/bytes.h"
#include "jet/row_pointer.h"
#include "jet/value.h"

namespace morvane::jet {

class DataPage;
class LongValueReader;
class PageFile;
class RowReader;
class TableDefinition;
class UsageMap;
struct Format;
struct RowField;

// Walks the live rows of one table in physical order: the data pages its
// owned-pages map marks (and that name the table as their owner), then each
// page's rows by row number. Deleted rows are skipped; a forwarded row is
// read where it now lives but listed at its stub, and the moved copy (which
// is marked deleted) is never listed on its own.
class RowCursor {
 public:
  // Whether pages the map marks past the end of the file are an error, or
  // lost with the rest of a file cut short (the cursor reads what is there).
  enum class PastEnd { Refused, Lost };

  // Requires: `definition` and `file` outlive the cursor.
  // Promises: a cursor before the first row, or Error when the table's usage
  // map cannot be read or (unless `pastEnd` is Lost) marks pages the file
  // does not have.
  RowCursor(PageFile& file, const Format& format, const TableDefinition& definition,
            std::uint16_t databaseCodePage, PastEnd pastEnd = PastEnd::Refused);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  // Promises: the cursor before the first row listed on the map's pages
  // [first, end), and only those rows walked (a forwarded row's bytes read
  // wherever they are). A table's rows are walked a run of pages at a time
  // by one cursor, its map read once.
  void restrictTo(PageNumber first, PageNumber end);

  // Promises: true and the next row current, or false at the end. Throws
  // Error when a page or row on the way is damaged.
  bool next();

  // Requires: next() was called. The row's listed place, its stub if it was
  // forwarded: the place index entries point at. After a throwing next(),
  // the place of the damaged row (row 0 of a page whose rows cannot be
  // listed at all).
  RowPointer position() const { return position_; }
  // Where the row's bytes are.
  RowPointer storedAt() const { return storedAt_; }
  ByteView bytes() const { return bytes_; }
  // The row's values, one per definition column (long values read).
  std::vector<Value> values() const;
  // Promises: `values` holds values(), in the storage it had: a reader of
  // every row keeps one vector for all of them.
  void values(std::vector<Value>& values);
  // For a reader that writes an OLE value or a memo out as it is read
  // rather than holding it whole. Promises: `values` as values(values)
  // holds them, but for each OLE or memo column whose stored value is
  // `streamedFrom` bytes or more, left null and its position added to
  // `streamed` (cleared first): that value was read through, a damaged one
  // failing the row here as values() would, and is to be read with
  // longValueParts() (OLE) or memoTextParts() (memo).
  void values(std::vector<Value>& values, std::uint32_t streamedFrom, std::vector<std::size_t>& streamed);
  // Requires: `column` an OLE column listed as streamed for the current row.
  // Promises: the value's bytes handed to `part` in order, a row of its
  // chain at a time; Error when a page fails to read the second time.
  void longValueParts(std::size_t column, const std::function<void(ByteView part)>& part);
  // Requires: `column` a memo column listed as streamed for the current row.
  // Promises: the value's text handed to `part` in order, as values() gives
  // it, in UTF-8 that ends on a whole character each time; Error when a
  // page fails to read the second time.
  void memoTextParts(std::size_t column, const std::function<void(std::string_view part)>& part);
  std::vector<RowField> fields() const;

  const UsageMap& ownedPages() const { return *owned_; }
  const RowReader& reader() const { return *reader_; }

 private:
  PageFile& file_;
  const Format& format_;
  const TableDefinition& definition_;
  // Held apart so that the cursor's users need not know how rows and maps
  // are stored.
  std::unique_ptr<LongValueReader> longValues_;
  std::unique_ptr<RowReader> reader_;
  std::unique_ptr<UsageMap> owned_;
  PageNumber searchFrom_ = 0;  // one past the last of owned_'s pages taken: page_'s, while it is read
  std::optional<PageNumber> end_;  // no page from here on is walked
  unsigned nextRow_ = 0;
  std::unique_ptr<DataPage> page_;
  std::unique_ptr<DataPage> target_;
  RowPointer position_;
  RowPointer storedAt_;
  ByteView bytes_;
  std::vector<RowField> fields_;  // the current row's, kept for their storage
};

}  // namespace morvane::jet

#endif
