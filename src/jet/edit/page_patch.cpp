#include "edit/page_patch.h"

#include <algorithm>
#include <fstream>

#include "jet/error.h"
#include "storage/table_definition_format.h"

namespace morvane::jet {

namespace {
// The high byte of a deleted row's slot as Access leaves it: the deleted bit
// and the moved bit both set (what every reader skips).
constexpr std::uint8_t kDeletedFlags = (kRowDeletedFlag | kRowForwardedFlag) >> 8;
}  // namespace

Bytes& PagePatch::page(PageNumber number) {
  auto found = pages_.find(number);
  // The page is copied on first use only, so later edits build on earlier ones.
  if (found == pages_.end()) found = pages_.emplace(number, *file_.page(number)).first;
  return found->second;
}

void PagePatch::writeDefinitionU32(const TableDefinition& definition, std::size_t offset, std::uint32_t value) {
  if (offset > definition.storedSize() || definition.storedSize() - offset < 4)
    throw Error(ErrorKind::Corrupt, "table definition field lies past the end of its definition");
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = offset + i;
    const std::size_t chainIndex = definitionPageHolding(at, format_.pageSize);
    const std::size_t inPage = kDefinitionPageHeaderSize + at - definitionPageBodyStart(chainIndex, format_.pageSize);
    page(definition.chain().at(chainIndex))[inPage] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void PagePatch::replaceRow(RowPointer where, ByteView bytes) {
  Bytes& stored = page(where.page);
  const RowSlot slot = DataPage(format_, std::make_shared<const Bytes>(stored)).slot(where.row);
  // Only an equal size is accepted, as the row table is not rewritten and its offsets must stay
  // true.
  if (bytes.size() != std::size_t{slot.end} - slot.start)
    throw Error(ErrorKind::InvalidRequest,
                "row " + std::to_string(where.row) + " of page " + std::to_string(where.page) + " changed size");
  std::copy(bytes.begin(), bytes.end(), stored.begin() + slot.start);
}

void PagePatch::flagDeleted(RowPointer where) {
  Bytes& stored = page(where.page);
  DataPage(format_, std::make_shared<const Bytes>(stored)).slot(where.row);  // bounds
  markRowDeleted(format_, stored, where.row);
}

// Setting bits leaves the offset in the slot and the row's bytes alone, so other rows keep their
// numbers.
void markRowDeleted(const Format& format, std::span<std::uint8_t> page, std::uint8_t row) {
  // The slot is little-endian: its flags are in its second byte.
  page[format.dataPageRowTableOffset + kRowTableEntrySize * row + 1] |= kDeletedFlags;
}

void writePages(const std::filesystem::path& path, const Format& format, const PageCodec* codec,
                const std::map<PageNumber, Bytes>& pages) {
  // Opening for both input and output keeps the existing content; output alone would truncate the
  // file.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!out) throw Error(ErrorKind::Io, "cannot open " + path.string() + " for writing");
  for (const auto& [number, decoded] : pages) {
    // Encoding happens on a copy, so the caller's pages stay decoded.
    Bytes page = decoded;
    encodePage(codec, number, page);
    // The cast comes before the multiplication to avoid 32-bit overflow: page 1048576 at 4096
    // bytes starts at 4294967296.
    out.seekp(static_cast<std::streamoff>(number) * format.pageSize);
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }
  // Flushing first lets the check below see failures of buffered writes too.
  out.flush();
  if (!out) throw Error(ErrorKind::Io, "cannot write " + path.string());
}

void PageWriter::write(const PagePatch& patch) {
  for (const auto& [number, page] : patch.pages()) pages_[number] = page;
  writePages(path_, format_, codec_.get(), pages_);
  // Reached only when the write succeeded; after an error the pages stay pending and go out with
  // the next patch.
  pages_.clear();
}

}  // namespace morvane::jet
