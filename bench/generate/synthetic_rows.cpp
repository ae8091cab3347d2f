/*
 * Produces rows of plausible values for a table from a seeded pseudo-random sequence. The
 * constructor studies the definition once, noting the first memo column and the columns of unique
 * indexes. Then `row` goes through the columns in order, decides on nulls and asks `value` for the
 * rest, which passes long values to `memo` and `ole`. The random state carries over from row to
 * row, so a row depends on the rows made before it as well as on its serial; repeating a result
 * takes the same seed, sizes and order of calls.
 */
#include "synthetic_rows.h"

#include <algorithm>

namespace morvane::bench {

namespace {

using namespace jet;

constexpr const char* kWords[] = {
    "account", "budget", "north", "delivery", "invoice", "pending", "review", "client", "order", "sample",
    "quarter", "region", "supplier", "shipment", "estimate", "contract", "warehouse", "approved", "office",
    "project", "schedule", "resource", "meeting", "report", "payment", "balance", "transfer", "update",
    "Smith", "Garcia", "Müller", "Rossi", "Dubois", "Novak", "Jensen", "Kowalski", "Lindqvist", "Brennan",
    "the", "and", "for", "with", "from", "per", "after", "before", "under", "over"};
// Follows the list by itself, but changing the list changes the text a given seed produces.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Days from 1899-12-30 to 1995-01-01, and the span to the end of 2026.
constexpr double kFirstDay = 34700;
constexpr std::uint64_t kDaySpan = 11700;

// In a percentage of cases.
constexpr std::uint64_t kNullPercent = 20;

}  // namespace

// `unique_` goes by a column's position and `notesColumn_` by its number. Indexes name columns by
// number, hence the search that turns each into a position. Every column of a unique index of
// several columns is marked, although only their combination has to be unique.
SyntheticRows::SyntheticRows(const TableDefinition& definition, std::uint64_t seed, LongValueSizes sizes)
    : definition_(definition), unique_(definition.columns().size(), false), random_(seed), sizes_(sizes) {
  const auto& columns = definition.columns();
  for (const Column& column : columns)
    if (column.type() == ColumnType::Memo && notesColumn_ == kNoColumn) notesColumn_ = column.number;
  for (const RealIndex& index : definition.realIndexes()) {
    if (!index.isUnique()) continue;
    for (const IndexColumn& indexed : index.columns)
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].number == indexed.columnNumber) unique_[i] = true;
  }
}

// This is the SplitMix64 generator: the state advances by an odd constant and a mixed copy is
// returned. Overflow wraps, as unsigned arithmetic defines, and the state takes all 2^64 values
// before it repeats.
std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The length is counted in UTF-8 bytes and is an upper limit, except that an empty result becomes
// "x". For 8, "account" and "budget" are joined, cut to "account " and trimmed to "account".
std::string SyntheticRows::words(std::size_t characters) {
  std::string text;
  while (text.size() < characters) {
    if (!text.empty()) text += below(12) == 0 ? ". " : " ";
    text += kWords[below(kWordCount)];
  }
  // Never cut a character of several bytes in two.
  std::size_t end = std::min(characters, text.size());
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // "Müller" cut at 2 bytes would split the ü, so `end` has moved back to 1 and "M" is left.
  text.resize(end);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? std::string("x") : text;
}

Value SyntheticRows::memo(bool notes) {
  if (sizes_ != LongValueSizes::Typical) return largeMemo(notes);
  // One draw picks the kind. For the notes column 50 in 100 are short, 48 medium and 2 long; other
  // memo columns are filled in 15 of 100.
  const std::uint64_t kind = below(100);
  // Other memo columns hold a line now and then.
  if (!notes) return kind < 85 ? Value{} : Value{words(5 + below(50))};
  if (kind < 50) return words(10 + below(50));    // kept in the row
  if (kind < 98) return words(100 + below(500));  // one long-value row
  return words(2500 + below(3500));               // chained over pages
}

Value SyntheticRows::largeMemo(bool notes) {
  // Large and Huge both come here: notes run from 8000 to 63999 bytes, and one in three of the
  // other memos from 1000 to 8999.
  if (notes) return words(8000 + below(56000));
  return below(3) == 0 ? Value{words(1000 + below(8000))} : Value{};
}

Value SyntheticRows::ole() {
  if (sizes_ == LongValueSizes::Huge) {
    // One row in twenty holds a document of 4 to 64 MB.
    if (below(20) != 0) return std::monostate{};
    // The whole document is built in memory, so one row can take nearly 64 MB.
    Bytes bytes((4u << 20) + below(60u << 20));
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_.next());
    return bytes;
  }
  const bool large = sizes_ == LongValueSizes::Large;
  // Large fills one row in two with 16 KB to just under 256 KB; Typical fills one in ten with 20
  // to 419 bytes.
  if (below(large ? 2 : 10) != 0) return std::monostate{};
  Bytes bytes(large ? (16u << 10) + below(240u << 10) : 20 + below(400));
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_.next());
  return bytes;
}

// `unique` affects Long and Text only; the other types draw the same way whether or not it is set.
Value SyntheticRows::value(const Column& column, bool unique, std::uint64_t serial) {
  switch (column.type()) {
    case ColumnType::Boolean: return below(3) == 0;
    case ColumnType::Byte: return static_cast<std::int64_t>(below(256));
    case ColumnType::Integer: return static_cast<std::int64_t>(below(2000));
    case ColumnType::Long:
      // Distinct as long as serials are: serial 50 gives 1050.
      if (unique) return static_cast<std::int64_t>(1000 + serial);
      return static_cast<std::int64_t>(below(500000));
    case ColumnType::Currency: return Currency{static_cast<std::int64_t>(below(100000000))};
    case ColumnType::Single: return static_cast<float>(below(100000)) / 100.0f;
    case ColumnType::Double: return static_cast<double>(below(10000000)) / 100.0;
    case ColumnType::DateTime:
      // A whole day plus a fraction in seconds: 43200 / 86400 adds 0.5, which is noon.
      return DateTime{kFirstDay + static_cast<double>(below(kDaySpan)) + static_cast<double>(below(86400)) / 86400.0};
    case ColumnType::Text: {
      const std::size_t room = std::max<std::size_t>(1, column.length / 2);  // two bytes a character
      if (unique) {
        // The serial makes the text distinct, so room for it is set aside first. A column of 20
        // bytes has room for 10 characters; " 1234" takes 5 and leaves the words at most 5.
        const std::string key = " " + std::to_string(serial);
        return words(std::min<std::size_t>(room > key.size() ? room - key.size() : 0, 8 + below(24))) + key;
      }
      return words(std::min<std::size_t>(room, 2 + below(16)));
    }
    case ColumnType::Memo: return memo(column.number == notesColumn_);
    case ColumnType::Ole: return ole();
    default: return std::monostate{};
  }
}

std::vector<Value> SyntheticRows::row(std::uint64_t serial) {
  const auto& columns = definition_.columns();
  std::vector<Value> values;
  values.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Unique columns are never null here, and Jet's Boolean columns hold no null. The others are
    // null in 20 of 100 cases before `value` is asked, and a memo or OLE column may still come out
    // null there.
    const bool nullable = !unique_[i] && columns[i].type() != ColumnType::Boolean;
    values.push_back(nullable && below(100) < kNullPercent ? Value{} : value(columns[i], unique_[i], serial));
  }
  return values;
}

}  // namespace morvane::bench
