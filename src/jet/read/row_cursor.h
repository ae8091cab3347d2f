#ifndef MORVANE_JET_ROW_CURSOR_H
#define MORVANE_JET_ROW_CURSOR_H

#include <memory>
#include <vector>

#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet {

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
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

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
  std::vector<Value> values() const { return reader_.decode(bytes_); }
  std::vector<RowField> fields() const { return reader_.split(bytes_); }

  const UsageMap& ownedPages() const { return owned_; }
  const RowReader& reader() const { return reader_; }

 private:
  PageFile& file_;
  const Format& format_;
  const TableDefinition& definition_;
  LongValueReader longValues_;
  RowReader reader_;
  UsageMap owned_;
  std::size_t pageIndex_ = 0;
  unsigned nextRow_ = 0;
  std::unique_ptr<DataPage> page_;
  std::unique_ptr<DataPage> target_;
  RowPointer position_;
  RowPointer storedAt_;
  ByteView bytes_;
};

// Requires: a data page. Promises: where the row listed at `start` really
// lives, following forwarding stubs (at most as many as the file has pages),
// with its page; Error when a stub points outside the file or the chain loops.
std::pair<RowPointer, std::unique_ptr<DataPage>> followForwards(PageFile& file, const Format& format,
                                                                RowPointer start);

}  // namespace morvane::jet

#endif
