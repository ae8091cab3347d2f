#ifndef MORVANE_JET_PAGE_CODEC_H
#define MORVANE_JET_PAGE_CODEC_H

#include <cstdint>
#include <memory>
#include <span>

#include "jet/row_pointer.h"

namespace morvane::jet {

// How a database stores the pages after its header: Jet's RC4 page encoding
// (jet_page_encoding.h) or Office encryption (office_encryption.h). Each page
// is coded on its own, keyed by its number, so a page can be read or written
// alone. A database whose pages are stored plainly has no codec. Decoded
// pages live in memory only: every writer encodes a page before it reaches
// a file.
class PageCodec {
 public:
  PageCodec() = default;
  virtual ~PageCodec() = default;
  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;

  // Requires: `page` the whole stored page `number` (not 0: page 0 is the
  // header, never coded).
  // Promises: the page decoded in place.
  virtual void decode(PageNumber number, std::span<std::uint8_t> page) const = 0;
  // Requires: as decode(), a decoded page.
  // Promises: the page as the file is to store it, in place.
  virtual void encode(PageNumber number, std::span<std::uint8_t> page) const = 0;
};

using PageCodecRef = std::shared_ptr<const PageCodec>;

// Promises: page `number` encoded by `codec` as a file stores it: page 0 and
// every page of a database without a codec are stored as they are.
inline void encodePage(const PageCodec* codec, PageNumber number, std::span<std::uint8_t> page) {
  if (codec && number != 0) codec->encode(number, page);
}

}  // namespace morvane::jet

#endif
