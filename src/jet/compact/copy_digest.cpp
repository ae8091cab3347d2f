#include "compact/copy_digest.h"

#include <algorithm>
#include <cstring>

#include "base/mix.h"
#include "storage/long_value.h"
#include "storage/long_value_format.h"

namespace morvane::jet {

namespace {

// A row pointer as one number, none lost.
std::uint64_t placeOf(RowPointer row) { return std::uint64_t{row.page} << 8 | row.row; }

}  // namespace

void StreamDigest::block(std::uint64_t x, std::uint64_t y) {
  a_ = foldedProduct(a_ ^ x ^ 0xA0761D6478BD642FULL, y ^ 0xE7037ED1A0B428DBULL);
  b_ = foldedProduct(b_ ^ y ^ 0x8EBC6AF09C88C6E3ULL, x ^ 0x589965CC75374CC3ULL);
}

std::size_t StreamDigest::addBlocks(ByteView bytes) {
  std::size_t at = 0;
  for (; at + 16 <= bytes.size(); at += 16) block(load64(&bytes[at]), load64(&bytes[at + 8]));
  return at;
}

void StreamDigest::addLastBlock(const std::uint8_t* bytes, std::size_t size) {
  // The length added first tells how a partial block's words overlap.
  if (size == 0) return;
  const auto [first, last] = shortBytesAsWords(bytes, size);
  block(first, last);
}

void StreamDigest::add(ByteView bytes) {
  add(std::uint64_t{bytes.size()});
  addWithoutLength(bytes);
}

void StreamDigest::addWithoutLength(ByteView bytes) {
  const std::size_t at = addBlocks(bytes);
  addLastBlock(bytes.data() + at, bytes.size() - at);
}

void StreamDigest::beginBytes(std::uint64_t size) {
  add(size);
  pendingSize_ = 0;
}

void StreamDigest::addPart(ByteView part) {
  // Bytes left from earlier parts are topped up to a block first, so where the parts are cut does
  // not change the digest: with 10 pending, a part of 20 gives 6 to that block and leaves 14
  // pending.
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(part.size(), sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, part.data(), taken);
    pendingSize_ += taken;
    part = part.subspan(taken);
    if (pendingSize_ < sizeof pending_) return;
    addBlocks(ByteView(pending_, sizeof pending_));
    pendingSize_ = 0;
  }
  const std::size_t at = addBlocks(part);
  pendingSize_ = part.size() - at;
  if (pendingSize_ > 0) std::memcpy(pending_, part.data() + at, pendingSize_);
}

void StreamDigest::endBytes() {
  addLastBlock(pending_, pendingSize_);
  // Cleared also because operator== compares it.
  pendingSize_ = 0;
}

void StreamDigest::add(std::uint64_t value) { block(value, ~value); }

void RowsDigest::endRun() {
  if (!runBegun_) return;
  const auto [a, b] = run_.value();
  StreamDigest ended;
  ended.add(runNumber_);
  ended.add(a);
  ended.add(b);
  const auto [x, y] = ended.value();
  runSums_[0] += mix64(x);
  runSums_[1] += mix64(y);
  run_ = StreamDigest();
  runBegun_ = false;
  ++runsEnded_;
}

void RowsDigest::join(const RowsDigest& next) {
  if (!next.anyRunBegun()) return;
  if (anyRunBegun()) {
    if (next.firstRun_ <= runNumber_)
      throw Error(ErrorKind::Internal, "rows digested apart joined out of their pages' order");
  } else {
    firstRun_ = next.firstRun_;
  }
  endRun();
  runSums_[0] += next.runSums_[0];
  runSums_[1] += next.runSums_[1];
  runsEnded_ += next.runsEnded_;
  run_ = next.run_;
  runBegun_ = next.runBegun_;
  runNumber_ = next.runNumber_;
  count_ += next.count_;
}

void RowsDigest::beginRow(RowPointer place, ByteView row) {
  const PageNumber run = place.page / kPagesARun;
  if (!runBegun_ || run != runNumber_) {
    if (!anyRunBegun()) firstRun_ = run;
    endRun();
    runBegun_ = true;
    runNumber_ = run;
  }
  run_.add(placeOf(place));
  row_ = row;
  changed_ = false;
}

// The offset comes from the field's address, so `field` must view the same buffer as the row given
// to beginRow().
std::size_t RowsDigest::offsetOf(const RowField& field, std::size_t size) const {
  const auto at = static_cast<std::size_t>(field.bytes.data() - row_.data());
  if (field.bytes.data() < row_.data() || at + size > row_.size() || field.bytes.size() < size)
    throw Error(ErrorKind::Internal, "a field outside its row");
  return at;
}

// Only the first change copies the row; later ones edit the same copy, so all of them reach
// endRow().
Bytes& RowsDigest::changedRow() {
  if (!changed_) {
    changedRow_.assign(row_.begin(), row_.end());
    changed_ = true;
  }
  return changedRow_;
}

void RowsDigest::leaveOutLongValuePointer(const RowField& field) {
  const std::size_t at = offsetOf(field, kLongValuePointerOffset + kLongValuePointerSize) + kLongValuePointerOffset;
  std::fill_n(changedRow().begin() + static_cast<std::ptrdiff_t>(at), kLongValuePointerSize, 0);
}

void RowsDigest::setObjectId(const RowField& field, std::int32_t copyId) {
  writeU32(changedRow(), offsetOf(field, 4), static_cast<std::uint32_t>(copyId));
}

void RowsDigest::endRow() {
  run_.add(changed_ ? ByteView(changedRow_) : row_);
  ++count_;
}

bool storedOutOfLine(const RowField& field) { return readLongValueField(field.bytes).kind != LongValueKind::Inline; }

void EntriesDigest::add(ByteView key, RowPointer row) {
  // The place takes 32 bits, a key's length fewer: one number holds both.
  StreamDigest entry;
  // For page 5, row 2 and a key of 9 bytes, the upper half holds 5 * 256 + 2 = 1282 and the lower
  // half 9.
  entry.add(placeOf(row) << 32 | key.size());
  entry.addWithoutLength(key);
  const auto [a, b] = entry.value();
  // A sum does not depend on order, and an entry given twice does not cancel out as it would with
  // an exclusive or.
  sums_[0] += mix64(a);
  sums_[1] += mix64(b);
  ++count_;
}

}  // namespace morvane::jet
