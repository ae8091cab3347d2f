#ifndef MORVANE_JET_COPY_DIGEST_H
#define MORVANE_JET_COPY_DIGEST_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/cache_line.h"
#include "base/page_runs.h"
#include "storage/row_reader.h"

namespace morvane::jet {

// Digests of what a compacted copy holds, made twice: from the source as the
// copy is written (what the copy must hold) and from the copy as it is read
// back (what it holds). Equal digests show the two the same but by an
// accident of about one in 2^128: they compare what this engine wrote with
// what it meant to write, not files made to collide.

// A digest of a sequence of byte strings and numbers, in their order.
class StreamDigest {
 public:
  // Promises: `bytes` added, its length with it, so that no two sequences
  // run together alike.
  void add(ByteView bytes);
  void add(std::uint64_t value);
  // Promises: `bytes` added without its length, for a caller that added
  // that before them.
  void addWithoutLength(ByteView bytes);
  // The same as add(bytes) for a string given in parts, as it is read:
  // begin with its length, add every part in order, then end.
  // Requires: the parts between begin and end `size` bytes in all.
  void beginBytes(std::uint64_t size);
  void addPart(ByteView part);
  void endBytes();
  // Promises: the digest's two 64-bit halves.
  std::pair<std::uint64_t, std::uint64_t> value() const { return {a_, b_}; }
  friend bool operator==(const StreamDigest& a, const StreamDigest& b) {
    return a.a_ == b.a_ && a.b_ == b.b_ && a.pendingSize_ == b.pendingSize_;
  }

 private:
  void block(std::uint64_t x, std::uint64_t y);
  // Promises: the whole blocks of 16 bytes `bytes` begins with added; how
  // many bytes they took.
  std::size_t addBlocks(ByteView bytes);
  // Requires: `size` under 16. Promises: those bytes added as the last block.
  void addLastBlock(const std::uint8_t* bytes, std::size_t size);

  std::uint64_t a_ = 0x243F6A8885A308D3;
  std::uint64_t b_ = 0x13198A2E03707344;
  // The bytes of a string given in parts that do not fill a block yet.
  std::uint8_t pending_[16] = {};
  std::size_t pendingSize_ = 0;
};

// A table's rows as the copy holds them, in order: each row's place and its
// bytes as stored, but for each long value stored out of line, whose row
// pointer is left out (the data moves; it is added after the row), and each
// object id, taken as the copy's id (the source's is mapped). The copy
// stores a row's bytes as the source did but for those two.
// The rows of each run of kPagesARun pages of the copy (by page number) are
// digested on their own, in order, and each run's digest, with its number,
// mixed and added to the table's: the runs of a table can be digested
// apart, on several threads, and joined in their order (join()). Each run of
// the work dealt out on a table's pages (pagesARun) is a whole number of
// these.
class RowsDigest {
 public:
  static constexpr PageNumber kPagesARun = kPagesInAShortRun;
  static_assert(kPagesInAShortRun % kPagesARun == 0 && kPagesInALongRun % kPagesARun == 0);

  // Requires: each row begun, its fields noted, then ended, before the next;
  // `row`'s bytes unchanged until it is ended.
  void beginRow(RowPointer place, ByteView row);
  // Requires: `field` a field of the row begun (its bytes within it).
  void leaveOutLongValuePointer(const RowField& field);
  void setObjectId(const RowField& field, std::int32_t copyId);
  void endRow();
  // The data of each long value the row stores out of line, in column
  // order, after the row: its length, then its bytes in parts as they are
  // read, then its end (StreamDigest::beginBytes).
  void beginLongValue(std::uint64_t length) { run_.beginBytes(length); }
  void addLongValuePart(ByteView part) { run_.addPart(part); }
  void endLongValue() { run_.endBytes(); }

  // Promises: this digest as if `next`'s rows had been digested into it
  // after its own; Error (Internal) when `next` began a row of a run this
  // digest began a row of, or of one before.
  void join(const RowsDigest& next);

  std::uint64_t count() const { return count_; }
  friend bool operator==(const RowsDigest& a, const RowsDigest& b) {
    return a.runSums_[0] == b.runSums_[0] && a.runSums_[1] == b.runSums_[1] && a.run_ == b.run_ &&
           a.runBegun_ == b.runBegun_ && a.runNumber_ == b.runNumber_ && a.runsEnded_ == b.runsEnded_ &&
           a.count_ == b.count_;
  }

 private:
  // Promises: the run under way, if any, added to the runs ended.
  void endRun();
  bool anyRunBegun() const { return runBegun_ || runsEnded_ > 0; }

  std::size_t offsetOf(const RowField& field, std::size_t size) const;
  // Promises: the row begun, copied once it is to differ from its stored
  // bytes (most rows are digested as they are stored, without a copy).
  Bytes& changedRow();

  // Of each run ended, its number and its digest's halves digested, each
  // half of that mixed and added up.
  std::uint64_t runSums_[2] = {0, 0};
  StreamDigest run_;  // the rows of the run under way
  bool runBegun_ = false;
  PageNumber runNumber_ = 0;  // of the run under way, or else the last ended
  PageNumber firstRun_ = 0;   // of the first row begun, once one was
  std::uint64_t runsEnded_ = 0;
  std::uint64_t count_ = 0;
  ByteView row_;  // the row begun, as stored
  bool changed_ = false;
  Bytes changedRow_;  // when changed_, the row as digested; its buffer reused
};

// Requires: `field` of a long-value column, present, not null, not empty.
// Promises: true when its value is stored out of line, apart from the row.
bool storedOutOfLine(const RowField& field);

// An index's entries, key and row, in any order (mapped object ids can
// reorder keys): the count and, per entry, each half of its StreamDigest
// mixed and added up.
// A cache line of its own: the trees of a table are digested on several
// threads at once, each index's by one.
class alignas(kCacheLine) EntriesDigest {
 public:
  void add(ByteView key, RowPointer row);
  std::uint64_t count() const { return count_; }
  friend bool operator==(const EntriesDigest&, const EntriesDigest&) = default;

 private:
  std::uint64_t count_ = 0;
  std::uint64_t sums_[2] = {0, 0};
};

// What one table of the copy must hold. When the copy is read back, its
// rows and its index trees are digested on two threads: each digest keeps a
// cache line of its own, so that neither thread's writes move the line the
// other reads.
struct TableDigests {
  alignas(kCacheLine) RowsDigest rows;
  alignas(kCacheLine) std::vector<EntriesDigest> indexes;  // by real index
};

// What the copy must hold, by the source table's definition page, made as
// it is written.
using ExpectedCopy = std::map<PageNumber, TableDigests>;

}  // namespace morvane::jet

#endif
