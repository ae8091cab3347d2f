#include "jet/row_cursor.h"

#include <optional>

#include "read/forwarded_row.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet {

RowCursor::RowCursor(PageFile& file, const Format& format, const TableDefinition& definition,
                     std::uint16_t databaseCodePage, PastEnd pastEnd)
    : file_(file),
      format_(format),
      definition_(definition),
      longValues_(std::make_unique<LongValueReader>(file, format)),
      reader_(std::make_unique<RowReader>(format, definition, databaseCodePage, *longValues_)),
      owned_(std::make_unique<UsageMap>(UsageMap::read(file, format, definition.ownedMap()))) {
  if (owned_->pagesPastEnd() > 0 && pastEnd == PastEnd::Refused)
    throw Error(
        ErrorKind::Corrupt,
        "the table's usage map marks " + std::to_string(owned_->pagesPastEnd()) + " pages past the end of the file");
}

RowCursor::~RowCursor() = default;

std::vector<Value> RowCursor::values() const { return reader_->decode(bytes_); }

void RowCursor::values(std::vector<Value>& values) {
  reader_->split(bytes_, fields_);
  reader_->decodeFields(fields_, values);
}

void RowCursor::values(std::vector<Value>& values, std::uint32_t streamedFrom, std::vector<std::size_t>& streamed) {
  reader_->split(bytes_, fields_);
  streamed.clear();
  values.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Column& column = definition_.columns()[i];
    const RowField& field = fields_[i];
    const bool large = (RowReader::holdsOleValue(column, field) || RowReader::holdsMemoText(column, field)) &&
                       field.bytes.size() >= kLongValueFieldSize &&
                       readLongValueField(field.bytes).length >= streamedFrom;
    if (!large) {
      values[i] = reader_->decodeField(column, field);
      continue;
    }
    reader_->readThrough(column, field);
    values[i] = std::monostate{};
    streamed.push_back(i);
  }
}

void RowCursor::longValueParts(std::size_t column, const std::function<void(ByteView part)>& part) {
  longValues_->readParts(fields_.at(column).bytes, part);
}

void RowCursor::memoTextParts(std::size_t column, const std::function<void(std::string_view part)>& part) {
  reader_->memoTextParts(definition_.columns().at(column), fields_.at(column), part);
}

std::vector<RowField> RowCursor::fields() const { return reader_->split(bytes_); }

void RowCursor::restrictTo(PageNumber first, PageNumber end) {
  page_.reset();
  target_.reset();
  nextRow_ = 0;
  searchFrom_ = first;
  end_ = end;
}

bool RowCursor::next() {
  for (;;) {
    if (!page_) {
      const std::optional<PageNumber> next = owned_->pages().firstFrom(searchFrom_);
      if (!next || (end_ && *next >= *end_)) return false;
      const PageNumber number = *next;
      searchFrom_ = number + 1;
      auto candidate = std::make_unique<DataPage>(format_, file_.page(number));
      if (!candidate->holdsRowsOf(definition_.page())) continue;
      if (!candidate->rowTableFits()) {
        position_ = RowPointer{number, 0};
        throw Error(
            ErrorKind::Corrupt,
            "the page claims " + std::to_string(candidate->rowCount()) + " rows, more than its row table can hold");
      }
      page_ = std::move(candidate);
      nextRow_ = 0;
    }
    const PageNumber pageNumber = searchFrom_ - 1;
    if (nextRow_ >= page_->rowCount()) {
      page_.reset();
      continue;
    }
    const unsigned row = nextRow_++;
    position_ = RowPointer{pageNumber, static_cast<std::uint8_t>(row)};
    const RowSlot slot = page_->slot(row);
    if (slot.deleted) continue;
    if (slot.forwarded) {
      auto [where, targetPage] = followForwards(file_, format_, position_);
      target_ = std::move(targetPage);
      storedAt_ = where;
      bytes_ = target_->bytes(target_->slot(where.row));
    } else {
      storedAt_ = position_;
      bytes_ = page_->bytes(slot);
    }
    return true;
  }
}

}  // namespace morvane::jet
