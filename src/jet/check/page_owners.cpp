/*
 * Keeps one 32-bit code per page, 0 standing for no owner, in fixed-size blocks that each take a
 * compact form fitting their codes. A block is one single code, or a table of its distinct codes
 * followed by a narrow choice per page, or a plain word per page. Lookups go through codeAt, which
 * hides the form. set changes one page and calls repack when the present form has no place for a
 * new code, or when the block's last unowned page gets an owner.
 */
#include "jet/page_owners.h"

#include <algorithm>

namespace morvane::jet {

// The block count is rounded up, so a partly filled last block gets its own entry.
PageOwners::PageOwners(std::uint32_t pageCount)
    : size_(pageCount), blocks_((std::size_t{pageCount} + kBlockPages - 1) >> kBlockShift) {
  // The pages past the file's end in its last block stay unowned.
  for (Block& block : blocks_) block.unowned = kBlockPages;
}

std::uint32_t PageOwners::choiceOf(const Block& block, std::uint32_t offset) {
  // A choice never straddles two words: the width divides 32.
  const std::size_t bit = std::size_t{offset} * block.bits;
  // The choices lie after the table of 1 << bits codes. At width 2, offset 17 starts at bit 34:
  // word 4 + 1, shifted right by 2 and masked with 3.
  const std::uint32_t word = block.words[(std::size_t{1} << block.bits) + bit / 32];
  return word >> (bit % 32) & ((1u << block.bits) - 1);
}

void PageOwners::setChoice(Block& block, std::uint32_t offset, std::uint32_t choice) {
  const std::size_t bit = std::size_t{offset} * block.bits;
  std::uint32_t& word = block.words[(std::size_t{1} << block.bits) + bit / 32];
  const std::uint32_t mask = ((1u << block.bits) - 1) << (bit % 32);
  word = (word & ~mask) | (choice << (bit % 32) & mask);
}

std::uint32_t PageOwners::codeAt(const Block& block, std::uint32_t offset) {
  // A single-code block holds no words, so this test must come before any access to them.
  if (block.bits == 0) return block.single;
  if (block.bits == kPlain) return block.words[offset];
  return block.words[choiceOf(block, offset)];
}

// Requires: `page` below the count given to the constructor.
std::uint32_t PageOwners::get(PageNumber page) const {
  return codeAt(blocks_[page >> kBlockShift], page & (kBlockPages - 1));
}

std::size_t PageOwners::wordsOf(unsigned bits) {
  if (bits == 0) return 0;
  if (bits == kPlain) return kBlockPages;
  return (std::size_t{1} << bits) + std::size_t{kBlockPages} * bits / 32;
}

// `room` is how many new codes the caller is about to add: 1 ahead of a new code, 0 just to
// shrink.
void PageOwners::repack(Block& block, std::uint32_t room) {
  std::uint32_t codes[kBlockPages];
  for (std::uint32_t offset = 0; offset < kBlockPages; ++offset) codes[offset] = codeAt(block, offset);
  // The codes the block's pages hold now: one it held once and no page
  // holds any more leaves no trace.
  std::uint32_t held[kMaxPackedCodes];
  std::uint32_t heldCount = 0;
  bool tooMany = false;
  for (std::uint32_t offset = 0; offset < kBlockPages && !tooMany; ++offset) {
    if (std::find(held, held + heldCount, codes[offset]) != held + heldCount) continue;
    if (heldCount == kMaxPackedCodes)
      tooMany = true;
    else
      held[heldCount++] = codes[offset];
  }
  Block repacked;
  repacked.unowned = block.unowned;
  if (!tooMany && heldCount + room == 1) {
    repacked.single = held[0];
    block = std::move(repacked);
    return;
  }
  // Widths double until each code has a choice: two codes held and room for one make 3, so width 1
  // (2 choices) gives way to width 2 (4 choices).
  unsigned bits = 1;
  while (bits <= kMaxPackedBits && (1u << bits) < heldCount + room) bits *= 2;
  repacked.bits = static_cast<std::uint8_t>(tooMany || bits > kMaxPackedBits ? kPlain : bits);
  // make_unique zeroes the words, which setChoice then merges choices into.
  repacked.words = std::make_unique<std::uint32_t[]>(wordsOf(repacked.bits));
  if (repacked.bits == kPlain) {
    std::copy_n(codes, kBlockPages, repacked.words.get());
  } else {
    repacked.used = static_cast<std::uint8_t>(heldCount);
    std::copy_n(held, heldCount, repacked.words.get());
    for (std::uint32_t offset = 0; offset < kBlockPages; ++offset)
      setChoice(repacked, offset, static_cast<std::uint32_t>(std::find(held, held + heldCount, codes[offset]) - held));
  }
  block = std::move(repacked);
}

void PageOwners::set(PageNumber page, std::uint32_t code) {
  Block& block = blocks_[page >> kBlockShift];
  const std::uint32_t offset = page & (kBlockPages - 1);
  const std::uint32_t was = codeAt(block, offset);
  if (code == was) return;
  // Counted before any repack, which carries the number over to the new block.
  block.unowned = static_cast<std::uint16_t>(block.unowned + (code == 0) - (was == 0));
  if (block.bits == 0) {
    repack(block, 1);
  } else if (block.bits != kPlain && block.used == 1u << block.bits) {
    // A full table must be rebuilt only for a code it lacks. The rebuild also drops codes no page
    // holds, so the width need not grow.
    const std::uint32_t* codes = block.words.get();
    if (std::find(codes, codes + block.used, code) == codes + block.used) repack(block, 1);
  }
  if (block.bits == kPlain) {
    block.words[offset] = code;
  } else {
    const std::uint32_t* codes = block.words.get();
    const auto choice = static_cast<std::uint32_t>(std::find(codes, codes + block.used, code) - codes);
    // Not found means a new code; the repack above made sure an entry is free for it.
    if (choice == block.used) block.words[block.used++] = code;
    setChoice(block, offset, choice);
  }
  // A block whose pages are all owned now drops the code of none: one a
  // run of one owner filled takes no more than a block never touched.
  if (block.unowned == 0 && was == 0) repack(block, 0);
}

std::uint32_t PageOwners::count(std::uint32_t code) const {
  std::uint32_t found = 0;
  for (std::size_t index = 0; index < blocks_.size(); ++index) {
    const auto first = static_cast<PageNumber>(index << kBlockShift);
    // Pages past the file's end hold 0 and would otherwise be counted as unowned.
    const std::uint32_t pages = std::min(kBlockPages, size_ - first);
    if (blocks_[index].bits == 0) {
      found += blocks_[index].single == code ? pages : 0;
      continue;
    }
    for (std::uint32_t offset = 0; offset < pages; ++offset) found += get(first + offset) == code ? 1 : 0;
  }
  return found;
}

std::size_t PageOwners::heldBytes() const {
  std::size_t bytes = blocks_.capacity() * sizeof(Block);
  for (const Block& block : blocks_) bytes += wordsOf(block.bits) * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace morvane::jet
