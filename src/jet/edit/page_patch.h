#ifndef MORVANE_JET_PAGE_PATCH_H
#define MORVANE_JET_PAGE_PATCH_H

#include <filesystem>
#include <map>

#include "storage/data_page.h"
#include "storage/data_page_builder.h"
#include "jet/table_definition.h"

namespace morvane::jet {

// Changes to some pages of a database, made in memory on decoded pages and
// written back together: how the engine changes a database in place (rows
// deleted, a map or a definition field rewritten). A page is read from the
// file the first time it is changed; later changes build on that copy.
class PagePatch {
 public:
  // Requires: `file` and `format` outlive the patch.
  PagePatch(PageFile& file, const Format& format) : file_(file), format_(format) {}
  PagePatch(const PagePatch&) = delete;
  PagePatch& operator=(const PagePatch&) = delete;

  // Promises: the changed copy of page `number`, read from the file the first
  // time; Error when the file has no such page.
  Bytes& page(PageNumber number);

  // Requires: `offset` into the joined definition (table_definition.h) of
  // `definition`, four bytes there.
  // Promises: `value` stored there little-endian, on whichever pages of the
  // chain those bytes are (a field may straddle two).
  void writeDefinitionU32(const TableDefinition& definition, std::size_t offset, std::uint32_t value);

  // Requires: `where` a row of a data page; `bytes` exactly its stored length.
  // Promises: the row's bytes replaced; Error when the lengths differ.
  void replaceRow(RowPointer where, ByteView bytes);

  // Requires: `where` a row of a data page.
  // Promises: its slot flagged deleted (its bytes stay where they are, as Jet
  // leaves them).
  void flagDeleted(RowPointer where);

  // Every changed page, decoded.
  const std::map<PageNumber, Bytes>& pages() const { return pages_; }

 private:
  PageFile& file_;
  const Format& format_;
  std::map<PageNumber, Bytes> pages_;
};

// Requires: `page` a data page of `format` with a row `row`.
// Promises: the row's slot flagged as Access flags a deleted row.
void markRowDeleted(const Format& format, std::span<std::uint8_t> page, std::uint8_t row);

// Requires: `path` names the database the pages were read from, whose pages
// `codec` codes (null: stored plainly).
// Promises: each page written in place at its number, encoded as the file
// stores its pages; Error when the file cannot be opened or written.
void writePages(const std::filesystem::path& path, const Format& format, const PageCodec* codec,
                const std::map<PageNumber, Bytes>& pages);

// The pages a change adds to a database file, kept as they are made, then
// written with the pages a patch changed.
class PageWriter {
 public:
  // Requires: `path` names a database of `format` whose pages `codec` codes.
  PageWriter(std::filesystem::path path, const Format& format, PageCodecRef codec)
      : path_(std::move(path)), format_(format), codec_(std::move(codec)) {}
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Promises: a sink that keeps each page it is given (the last one given
  // for a number wins) until write().
  PageSink sink() {
    return [this](PageNumber number, Bytes page) { pages_[number] = std::move(page); };
  }

  // Promises: every page kept and every page of `patch` written (as
  // writePages does, the patch's version of a page winning); none kept after.
  void write(const PagePatch& patch);

 private:
  std::filesystem::path path_;
  const Format& format_;
  PageCodecRef codec_;
  std::map<PageNumber, Bytes> pages_;
};

}  // namespace morvane::jet

#endif
