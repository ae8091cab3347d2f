#ifndef MORVANE_JET_PAGE_OWNERS_H
#define MORVANE_JET_PAGE_OWNERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jet/row_pointer.h"

namespace morvane::jet {

// A number for each page of a file (its owner's code, 0 for none), held in
// blocks of consecutive pages that each keep the few codes they hold once
// and a page's choice among them in as few bits as tell them apart. Pages
// mostly come in runs of one owner (a table's data pages, a long value's
// chain, an index tree written leaf after leaf): a block of one owner costs
// 16 bytes (a quarter of a bit a page), one of runs of two owners a bit and
// a half a page, and only a block of more than sixteen owners four bytes a
// page, as a plain array would.
class PageOwners {
 public:
  // Promises: `pageCount` pages, none owned.
  explicit PageOwners(std::uint32_t pageCount = 0);
  PageOwners(PageOwners&&) = default;
  PageOwners& operator=(PageOwners&&) = default;
  PageOwners(const PageOwners&) = delete;
  PageOwners& operator=(const PageOwners&) = delete;

  std::uint32_t size() const { return size_; }
  // Requires: page < size(). Promises: the code last set for `page`, or 0.
  std::uint32_t get(PageNumber page) const;
  // Requires: page < size(). Promises: get(page) is `code` from now on.
  void set(PageNumber page, std::uint32_t code);
  // Promises: how many pages hold `code`.
  std::uint32_t count(std::uint32_t code) const;
  // Promises: the bytes the codes take besides the object itself.
  std::size_t heldBytes() const;

 private:
  static constexpr unsigned kBlockShift = 9;
  static constexpr std::uint32_t kBlockPages = 1u << kBlockShift;
  // A block's width: as many bits a page as its codes need (0 for one
  // code, up to kMaxPackedBits), or kPlain: the codes themselves.
  static constexpr unsigned kMaxPackedBits = 4;
  static constexpr std::uint32_t kMaxPackedCodes = 1u << kMaxPackedBits;
  static constexpr unsigned kPlain = 32;

  // The codes of kBlockPages pages. With `bits` 0, every page holds
  // `single`. With bits 1 to kMaxPackedBits, `words` holds 2^bits codes
  // (`used` of them in use) and then each page's index among them, `bits`
  // to a page; with kPlain, each page's code. `unowned` counts the pages
  // holding 0. Sixteen bytes.
  struct Block {
    std::unique_ptr<std::uint32_t[]> words;
    std::uint32_t single = 0;
    std::uint8_t bits = 0;
    std::uint8_t used = 1;
    std::uint16_t unowned = 0;
  };

  // Promises: the words `words` holds for a block of `bits` a page.
  static std::size_t wordsOf(unsigned bits);
  // Promises: the block's pages keeping their codes, the codes no page
  // holds let go, and room for `room` codes more: as few bits a page as
  // that takes, or kPlain past kMaxPackedBits.
  static void repack(Block& block, std::uint32_t room);
  // Promises: the code of the page at `offset` in the block.
  static std::uint32_t codeAt(const Block& block, std::uint32_t offset);
  // Requires: block.bits packed. Promises: the index of the page at
  // `offset` in the block among its codes.
  static std::uint32_t choiceOf(const Block& block, std::uint32_t offset);
  static void setChoice(Block& block, std::uint32_t offset, std::uint32_t choice);

  std::uint32_t size_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace morvane::jet

#endif
