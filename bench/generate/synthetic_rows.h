#ifndef MORVANE_BENCH_SYNTHETIC_ROWS_H
#define MORVANE_BENCH_SYNTHETIC_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "jet/table_definition.h"
#include "jet/value.h"

namespace morvane::bench {

// How long the long values are.
//   Typical: as in the fixtures' tables: about half the notes stay in the
//     row, most others take one long-value row, a few are chained over
//     pages; a photo (OLE) now and then, of a few hundred bytes.
//   Large: every note and most photos chained over many pages (notes of 8
//     to 64 thousand characters, photos of 16 to 256 KB in half the rows),
//     the other memo columns often a few pages long: a table whose bytes
//     are nearly all in long-value chains.
// How large the long values grown are: as the fixtures hold them; notes and
// photos chained over many pages; or now and then a scanned document (an
// OLE value) of several megabytes, larger than any buffer a reader holds.
enum class LongValueSizes { Typical, Large, Huge };

// SplitMix64: a small, fast sequence of numbers, the same everywhere for
// the same seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Requires: bound > 0. Promises: a number below it.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Plausible values for the rows of one table, the same for the same seed:
// words for text, amounts and counts for numbers, dates from 1995 to 2026
// with a time of day, booleans, a share of nulls, and in the first memo
// column (the notes) values of very different lengths: about half short
// enough to stay in the row, most others a paragraph, a few long enough to
// be chained over several long-value pages; other memo columns hold a
// short line now and then. A column of a unique index gets values carrying the row's
// serial number, so no two rows share a key. Long values as `sizes` says.
class SyntheticRows {
 public:
  // Requires: `definition` outlives the generator.
  SyntheticRows(const jet::TableDefinition& definition, std::uint64_t seed,
                LongValueSizes sizes = LongValueSizes::Typical);
  SyntheticRows(const SyntheticRows&) = delete;
  SyntheticRows& operator=(const SyntheticRows&) = delete;

  // Requires: `serial` not given before (it keeps unique columns unique).
  // Promises: one value per column of the definition, of its type.
  std::vector<jet::Value> row(std::uint64_t serial);

 private:
  std::uint64_t below(std::uint64_t bound) { return random_.below(bound); }
  std::string words(std::size_t characters);
  jet::Value value(const jet::Column& column, bool unique, std::uint64_t serial);
  // A value of the notes column when `notes`, else of another memo column.
  jet::Value memo(bool notes);
  jet::Value largeMemo(bool notes);
  jet::Value ole();

  const jet::TableDefinition& definition_;
  std::vector<bool> unique_;  // per column: part of a unique index
  static constexpr std::uint16_t kNoColumn = 0xFFFF;
  std::uint16_t notesColumn_ = kNoColumn;  // the first memo column, which holds the most text
  Random random_;
  LongValueSizes sizes_;
};

}  // namespace morvane::bench

#endif
