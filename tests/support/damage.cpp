#include "damage.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <span>

#include "fixtures.h"

namespace morvane::testing {
namespace {

// The few places of the two formats this tool needs. All integers are
// little-endian except the row pointer inside an index entry.
struct Layout {
  std::uint32_t pageSize;
  std::size_t dataRowCount;     // data page: u16 row count; the u16 row offsets follow
  std::size_t rowColumnCount;   // row: size of the column count before the fixed columns
  // Table definition: a header, one block per real index, one block per
  // column, then the column names (length-prefixed: 1 byte and code-page
  // text in Jet 3, 2 bytes and UTF-16LE in Jet 4).
  std::size_t tdefTableType;    // 0x4E user table, 0x53 system table
  std::size_t tdefColumnCount;  // u16
  std::size_t tdefRealIndexCount;  // u32
  std::size_t tdefOwnedMap;     // row pointer (row byte, 3-byte page) to the owned-pages map
  std::size_t tdefHeaderSize;
  std::size_t realIndexSize;
  std::size_t columnSize;
  std::size_t columnFlags;        // bit 0x01: fixed length
  std::size_t columnFixedOffset;  // u16: where a fixed-length column sits in the row
  std::size_t nameLengthSize;
  std::size_t indexEntryMask;   // index page: bitmap of where each entry ends
  std::size_t indexFirstEntry;  // index page: the entries start here, after the bitmap
};

constexpr Layout kJet3{
    .pageSize = 2048, .dataRowCount = 8, .rowColumnCount = 1, .tdefTableType = 20,
    .tdefColumnCount = 25, .tdefRealIndexCount = 31, .tdefOwnedMap = 35, .tdefHeaderSize = 43,
    .realIndexSize = 8, .columnSize = 18, .columnFlags = 13, .columnFixedOffset = 14,
    .nameLengthSize = 1, .indexEntryMask = 0x16, .indexFirstEntry = 0xF8};
constexpr Layout kJet4{
    .pageSize = 4096, .dataRowCount = 12, .rowColumnCount = 2, .tdefTableType = 40,
    .tdefColumnCount = 45, .tdefRealIndexCount = 51, .tdefOwnedMap = 55, .tdefHeaderSize = 63,
    .realIndexSize = 12, .columnSize = 25, .columnFlags = 15, .columnFixedOffset = 21,
    .nameLengthSize = 2, .indexEntryMask = 0x1B, .indexFirstEntry = 0x1E0};

constexpr std::uint8_t kDataPage = 0x01;
constexpr std::uint8_t kTableDefinitionPage = 0x02;
constexpr std::uint8_t kIndexLeafPage = 0x04;
constexpr std::uint8_t kUsageMapPage = 0x05;
constexpr std::uint8_t kUserTable = 0x4E;
// The catalog, MSysObjects, is the table defined on page 2. A row of it with
// Type 1 is a local table; Id is the page of its definition (low 24 bits);
// Flags with 0x80000000 or 0x00000002 set mark a system table.
constexpr std::uint32_t kCatalogDefinition = 2;
constexpr std::uint16_t kLocalTableType = 1;
constexpr std::uint32_t kSystemTableFlags = 0x80000002;
constexpr std::size_t kVersionOffset = 0x14;

// Row-offset entries: the low 13 bits are the row's start in the page; a
// deleted row has 0x8000 set, a row moved elsewhere (its slot holding a
// pointer to where it went) 0x4000.
constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
constexpr std::uint16_t kRowDeleted = 0x8000;
constexpr std::uint16_t kRowMoved = 0x4000;

std::uint32_t readLittle(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

void writeLittle16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

struct RowSpan {
  std::size_t start, end;  // [start, end) within the page
};

// A database read whole into memory; damage is applied to a page of it and
// then only that page is written back.
class Database {
 public:
  explicit Database(const std::filesystem::path& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DamageError("cannot open " + path.string());
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() <= kVersionOffset) throw DamageError(path.string() + " is too short for a Jet database");
    switch (bytes_[kVersionOffset]) {
      case 0: layout_ = &kJet3; break;
      case 1:  // Jet 4; ACE (2 to 6) keeps its layout
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: layout_ = &kJet4; break;
      default: throw DamageError(path.string() + " is not a Jet 3, Jet 4 or ACE database");
    }
    if (bytes_.size() % layout_->pageSize != 0 || pageCount() < 3)
      throw DamageError(path.string() + " is not a whole number of pages");
    findUserTables();
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const Layout& layout() const { return *layout_; }
  std::uint32_t pageCount() const { return static_cast<std::uint32_t>(bytes_.size() / layout_->pageSize); }

  std::span<std::uint8_t> page(std::uint32_t number) {
    return std::span(bytes_).subspan(std::size_t{number} * layout_->pageSize, layout_->pageSize);
  }

  // The definition pages of the user tables, the table with the most rows
  // first: damage lands where the rows are.
  const std::vector<std::uint32_t>& userTables() const { return userTables_; }

  // Long-value pages are data pages with "LVAL" where others name their table.
  bool isLongValuePage(std::uint32_t number) {
    auto p = page(number);
    return p[0] == kDataPage && std::equal(p.begin() + 4, p.begin() + 8, "LVAL");
  }
  // The table definition page a data or index leaf page names as its owner;
  // 0 for long-value pages and pages of other types.
  std::uint32_t owner(std::uint32_t number) {
    auto p = page(number);
    bool named = p[0] == kIndexLeafPage || (p[0] == kDataPage && !isLongValuePage(number));
    return named ? readLittle(p, 4, 4) : 0;
  }

  std::uint16_t rowCount(std::uint32_t number) { return readLittle(page(number), layout_->dataRowCount, 2); }
  std::size_t rowOffsetAt(std::uint16_t row) const { return layout_->dataRowCount + 2 + 2 * std::size_t{row}; }

  // The bytes of a row that is neither deleted nor moved; nothing for others
  // and for offsets that make no sense.
  std::optional<RowSpan> liveRow(std::uint32_t number, std::uint16_t row) {
    auto p = page(number);
    if (row >= rowCount(number) || rowOffsetAt(row) + 2 > p.size()) return std::nullopt;
    std::uint16_t entry = readLittle(p, rowOffsetAt(row), 2);
    if (entry & (kRowDeleted | kRowMoved)) return std::nullopt;
    std::size_t start = entry & kRowOffsetMask;
    std::size_t end = row == 0 ? p.size() : readLittle(p, rowOffsetAt(row - 1), 2) & kRowOffsetMask;
    if (start >= end || end > p.size() || start < rowOffsetAt(rowCount(number))) return std::nullopt;
    return RowSpan{start, end};
  }

  std::optional<std::uint16_t> firstLiveRow(std::uint32_t number) {
    for (std::uint16_t row = 0; row < rowCount(number); ++row)
      if (liveRow(number, row)) return row;
    return std::nullopt;
  }

  // The first data page that holds a live row of `definition`'s table and
  // is in its owned-pages map (pages that name a table as owner but are not
  // in its map exist in real files; no reader looks at them).
  std::optional<std::uint32_t> firstDataPage(std::uint32_t definition) {
    for (std::uint32_t number = 1; number < pageCount(); ++number)
      if (isOwnedDataPage(definition, number) && firstLiveRow(number)) return number;
    return std::nullopt;
  }

  struct MapBit {
    std::uint32_t page;  // the page the bit is on
    std::size_t byte;    // its byte within that page
    std::uint8_t mask;
  };
  // The owned-pages map of a table is a row on some data page: a type byte,
  // then either (type 0) the first page it covers (u32) and a bitmap, or
  // (type 1) u32 numbers of map pages (type 0x05), each a bitmap from byte 4
  // covering the next (page size - 4) * 8 pages. Bit n (low bit first) set:
  // page start + n belongs to the table.
  // Promises: where `number`'s bit is in `definition`'s map, or nothing when
  // the map cannot be read or does not cover the page.
  std::optional<MapBit> ownedMapBit(std::uint32_t definition, std::uint32_t number) {
    std::uint32_t pointer = readLittle(page(definition), layout_->tdefOwnedMap, 4);
    std::uint32_t mapPage = pointer >> 8;
    auto mapRow = mapPage < pageCount() ? liveRow(mapPage, pointer & 0xFF) : std::nullopt;
    if (!mapRow || mapRow->end - mapRow->start < 5) return std::nullopt;
    auto row = page(mapPage).subspan(mapRow->start, mapRow->end - mapRow->start);
    std::size_t bit = 0;
    if (row[0] == 0) {
      std::uint32_t first = readLittle(row, 1, 4);
      bit = std::size_t{number} - first;
      if (number < first || bit >= (row.size() - 5) * 8) return std::nullopt;
      return MapBit{mapPage, mapRow->start + 5 + bit / 8, static_cast<std::uint8_t>(1u << (bit % 8))};
    }
    if (row[0] != 1) return std::nullopt;
    std::size_t pagesPerMapPage = (layout_->pageSize - 4) * 8;
    std::size_t slot = 1 + 4 * (number / pagesPerMapPage);
    if (slot + 4 > row.size()) return std::nullopt;
    std::uint32_t bitPage = readLittle(row, slot, 4);
    if (bitPage == 0 || bitPage >= pageCount() || page(bitPage)[0] != kUsageMapPage) return std::nullopt;
    bit = number % pagesPerMapPage;
    return MapBit{bitPage, 4 + bit / 8, static_cast<std::uint8_t>(1u << (bit % 8))};
  }

  bool isOwnedDataPage(std::uint32_t definition, std::uint32_t number) {
    if (page(number)[0] != kDataPage || owner(number) != definition) return false;
    auto bit = ownedMapBit(definition, number);
    return bit && (page(bit->page)[bit->byte] & bit->mask);
  }

  // Writes page `number` back to the file, and nothing else.
  void writePage(std::uint32_t number) {
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(number) * layout_->pageSize);
    auto p = page(number);
    out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    if (!out) throw DamageError("cannot write " + path_.string());
  }

 private:
  // The user tables are the catalog's local tables that are not system
  // tables. Only the catalog's fixed-length columns Id, Type and Flags are
  // read: a fixed-length column sits at its fixed offset after the row's
  // column count.
  void findUserTables() {
    std::map<std::string, std::size_t> offsets = catalogFixedColumns();
    if (!offsets.contains("Id") || !offsets.contains("Type") || !offsets.contains("Flags"))
      throw DamageError(path_.string() + ": the catalog has no Id, Type and Flags columns");
    std::map<std::uint32_t, std::size_t> rowsOf;
    for (std::uint32_t number = 1; number < pageCount(); ++number) {
      if (!isOwnedDataPage(kCatalogDefinition, number)) continue;
      for (std::uint16_t r = 0; r < rowCount(number); ++r) {
        auto row = liveRow(number, r);
        auto at = [&](const char* column) { return row->start + layout_->rowColumnCount + offsets[column]; };
        if (!row || at("Flags") + 4 > row->end || at("Type") + 2 > row->end || at("Id") + 4 > row->end) continue;
        auto p = page(number);
        std::uint32_t definition = readLittle(p, at("Id"), 4) & 0xFFFFFF;
        if (readLittle(p, at("Type"), 2) != kLocalTableType || (readLittle(p, at("Flags"), 4) & kSystemTableFlags) ||
            definition == 0 || definition >= pageCount() || page(definition)[0] != kTableDefinitionPage ||
            page(definition)[layout_->tdefTableType] != kUserTable)
          continue;
        rowsOf[definition] = 0;
      }
    }
    for (auto& [definition, rows] : rowsOf) {
      for (std::uint32_t number = 1; number < pageCount(); ++number)
        if (isOwnedDataPage(definition, number))
          for (std::uint16_t r = 0; r < rowCount(number); ++r) rows += liveRow(number, r).has_value();
      userTables_.push_back(definition);
    }
    std::stable_sort(userTables_.begin(), userTables_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rowsOf[a] > rowsOf[b]; });
  }

  // The catalog's fixed-length columns: name -> offset in the fixed part.
  std::map<std::string, std::size_t> catalogFixedColumns() {
    auto d = page(kCatalogDefinition);
    const Layout& l = *layout_;
    std::size_t columns = readLittle(d, l.tdefColumnCount, 2);
    std::size_t at = l.tdefHeaderSize + l.realIndexSize * readLittle(d, l.tdefRealIndexCount, 4);
    std::size_t names = at + columns * l.columnSize;
    std::map<std::string, std::size_t> fixed;
    for (std::size_t c = 0; c < columns; ++c, at += l.columnSize) {
      if (names + l.nameLengthSize > d.size()) throw DamageError(path_.string() + ": the catalog's definition is unreadable");
      std::size_t length = readLittle(d, names, l.nameLengthSize);
      names += l.nameLengthSize;
      if (names + length > d.size()) throw DamageError(path_.string() + ": the catalog's definition is unreadable");
      std::string name;  // ASCII names only: the ones looked for are ASCII
      for (std::size_t i = 0; i < length; i += l.nameLengthSize) name += static_cast<char>(d[names + i]);
      names += length;
      constexpr std::uint8_t kFixedLength = 0x01;
      if (d[at + l.columnFlags] & kFixedLength)
        fixed[name] = readLittle(d, at + l.columnFixedOffset, 2);
    }
    return fixed;
  }

  std::filesystem::path path_;
  std::vector<std::uint8_t> bytes_;
  const Layout* layout_ = nullptr;
  std::vector<std::uint32_t> userTables_;
};

// A data page holding rows of the user table with the most rows.
std::uint32_t requireUserDataPage(Database& db) {
  for (std::uint32_t definition : db.userTables())
    if (auto number = db.firstDataPage(definition)) return *number;
  throw DamageError("no data page holds a row of a user table");
}

Damage zeroDataPage(Database& db) {
  std::uint32_t number = requireUserDataPage(db);
  auto p = db.page(number);
  std::fill(p.begin(), p.end(), 0);
  db.writePage(number);
  return {DamageKind::ZeroDataPage, number, "zeroed data page " + std::to_string(number)};
}

Damage breakRowOffset(Database& db) {
  std::uint32_t number = requireUserDataPage(db);
  std::uint16_t row = *db.firstLiveRow(number);
  writeLittle16(db.page(number), db.rowOffsetAt(row), kRowOffsetMask);  // past the end of any page
  db.writePage(number);
  return {DamageKind::BreakRowOffset, number,
          "row " + std::to_string(row) + " of data page " + std::to_string(number) +
              " now starts past the end of the page"};
}

Damage clearUsageMapBit(Database& db) {
  std::uint32_t number = requireUserDataPage(db);
  std::uint32_t definition = db.owner(number);
  auto bit = *db.ownedMapBit(definition, number);  // the page was chosen for being in the map
  db.page(bit.page)[bit.byte] &= static_cast<std::uint8_t>(~bit.mask);
  db.writePage(bit.page);
  return {DamageKind::ClearUsageMapBit, bit.page,
          "cleared data page " + std::to_string(number) + " from the owned-pages map of table definition " +
              std::to_string(definition) + " (on page " + std::to_string(bit.page) + ")",
          {number}};
}

// An index page's entry bitmap marks, bit n (low bit first), an entry ending
// at first entry + n; the first entry starts at the first entry offset. A
// leaf entry ends with the row it indexes: page (3 bytes, big-endian), row.
std::optional<Damage> redirectFirstEntry(Database& db, std::uint32_t leafPage) {
  const Layout& layout = db.layout();
  auto p = db.page(leafPage);
  std::size_t end = 0;
  for (std::size_t bit = 1; bit < (layout.indexFirstEntry - layout.indexEntryMask) * 8 && !end; ++bit)
    if (p[layout.indexEntryMask + bit / 8] & (1u << (bit % 8))) end = layout.indexFirstEntry + bit;
  if (end < layout.indexFirstEntry + 5 || end > p.size()) return std::nullopt;
  std::uint32_t target = (std::uint32_t{p[end - 4]} << 16) | (std::uint32_t{p[end - 3]} << 8) | p[end - 2];
  if (target == 0 || target >= db.pageCount() || db.page(target)[0] != kDataPage) return std::nullopt;
  std::uint16_t rows = db.rowCount(target);
  if (rows > 0xFF) return std::nullopt;
  std::uint8_t oldRow = p[end - 1];
  p[end - 1] = static_cast<std::uint8_t>(rows);
  db.writePage(leafPage);
  return Damage{DamageKind::RedirectIndexEntry, leafPage,
                "the first entry of index leaf page " + std::to_string(leafPage) + " now points at row " +
                    std::to_string(rows) + " of data page " + std::to_string(target) + " (was row " +
                    std::to_string(oldRow) + "; the page has " + std::to_string(rows) + " rows)",
                {target}};
}

Damage redirectIndexEntry(Database& db) {
  for (std::uint32_t definition : db.userTables())
    for (std::uint32_t number = 1; number < db.pageCount(); ++number)
      if (db.page(number)[0] == kIndexLeafPage && db.owner(number) == definition)
        if (auto damage = redirectFirstEntry(db, number)) return *damage;
  throw DamageError("no index leaf page of a user table has an entry");
}

// A long value stored on several pages is a chain of rows on long-value
// pages, each row starting with the pointer (row byte, then 3-byte page) to
// the next; the last has 0. The row of the table holds a 12-byte field for
// it: length (3 bytes), flags (1 byte, 0x00 for a chain), pointer to the
// chain's first row (4 bytes), 4 unused bytes.
//
// Real files carry chains no row refers to any more; cutting one of those
// would damage nothing. So the chain is found from a user table's row: a
// field whose flag byte is 0x00 and whose pointer names a long-value row
// that itself starts with a pointer to a live long-value row of another page.
std::optional<Damage> cutChainReferencedFrom(Database& db, std::uint32_t dataPage, RowSpan row) {
  for (std::size_t at = row.start; at + 12 <= row.end; ++at) {
    auto p = db.page(dataPage);
    std::uint32_t length = readLittle(p, at, 3);
    std::uint32_t head = readLittle(p, at + 4, 4);
    std::uint32_t headPage = head >> 8;
    if (p[at + 3] != 0 || length == 0 || headPage == 0 || headPage >= db.pageCount() ||
        !db.isLongValuePage(headPage))
      continue;
    auto headRow = db.liveRow(headPage, head & 0xFF);
    if (!headRow || headRow->end - headRow->start <= 4 || headRow->end - headRow->start - 4 >= length) continue;
    auto lv = db.page(headPage);
    std::uint32_t next = readLittle(lv, headRow->start, 4);
    std::uint32_t nextPage = next >> 8;
    if (nextPage == 0 || nextPage == headPage || nextPage >= db.pageCount() || !db.isLongValuePage(nextPage) ||
        !db.liveRow(nextPage, next & 0xFF))
      continue;
    std::fill_n(lv.begin() + static_cast<std::ptrdiff_t>(headRow->start), 4, 0);
    db.writePage(headPage);
    return Damage{DamageKind::CutLongValueChain, headPage,
                  "the long value of " + std::to_string(length) + " bytes held by a row of data page " +
                      std::to_string(dataPage) + " now ends after its first part (row " +
                      std::to_string(head & 0xFF) + " of long-value page " + std::to_string(headPage) +
                      " no longer links to page " + std::to_string(nextPage) + ")",
                  {dataPage}};
  }
  return std::nullopt;
}

Damage cutLongValueChain(Database& db) {
  for (std::uint32_t definition : db.userTables())
    for (std::uint32_t number = 1; number < db.pageCount(); ++number) {
      if (!db.isOwnedDataPage(definition, number)) continue;
      for (std::uint16_t row = 0; row < db.rowCount(number); ++row)
        if (auto span = db.liveRow(number, row))
          if (auto damage = cutChainReferencedFrom(db, number, *span)) return *damage;
    }
  throw DamageError("no row of a user table holds a long value stored on more than one page");
}

Damage truncateFile(Database& db, const std::filesystem::path& path) {
  std::uint32_t cut = db.pageCount() / 2;
  auto size = std::uintmax_t{cut} * db.layout().pageSize + db.layout().pageSize / 2;
  std::filesystem::resize_file(path, size);
  return {DamageKind::TruncateFile, cut,
          "cut the file to " + std::to_string(size) + " bytes, in the middle of page " + std::to_string(cut)};
}

Damage breakUsageMapType(Database& db) {
  constexpr std::uint8_t kUnknownMapType = 0x53;
  std::uint32_t number = requireUserDataPage(db);
  std::uint32_t definition = db.owner(number);
  (void)*db.ownedMapBit(definition, number);  // the map can be read: the page was chosen for being in it
  std::uint32_t pointer = readLittle(db.page(definition), db.layout().tdefOwnedMap, 4);
  std::uint32_t mapPage = pointer >> 8;
  auto mapRow = *db.liveRow(mapPage, pointer & 0xFF);
  db.page(mapPage)[mapRow.start] = kUnknownMapType;
  db.writePage(mapPage);
  return {DamageKind::BreakUsageMapType, mapPage,
          "gave the owned-pages map of table definition " + std::to_string(definition) + " (on page " +
              std::to_string(mapPage) + ") an unknown type"};
}

Damage zeroPageOne(Database& db) {
  constexpr std::uint32_t kPageOne = 1;
  auto p = db.page(kPageOne);
  std::fill(p.begin(), p.end(), 0);
  db.writePage(kPageOne);
  return {DamageKind::ZeroPageOne, kPageOne, "zeroed page 1, the map of free pages"};
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  auto file = std::filesystem::weakly_canonical(path);
  auto dir = std::filesystem::weakly_canonical(directory);
  auto relative = file.lexically_relative(dir);
  return !relative.empty() && *relative.begin() != "..";
}

struct KindName {
  DamageKind kind;
  std::string_view name;
};
constexpr std::array kKindNames{
    KindName{DamageKind::ZeroDataPage, "zero-data-page"},
    KindName{DamageKind::ClearUsageMapBit, "clear-usage-map-bit"},
    KindName{DamageKind::RedirectIndexEntry, "redirect-index-entry"},
    KindName{DamageKind::CutLongValueChain, "cut-long-value-chain"},
    KindName{DamageKind::BreakRowOffset, "break-row-offset"},
    KindName{DamageKind::TruncateFile, "truncate-file"},
    KindName{DamageKind::ZeroPageOne, "zero-page-one"},
    KindName{DamageKind::BreakUsageMapType, "break-usage-map-type"},
};

}  // namespace

const std::vector<DamageKind>& allDamageKinds() {
  static const std::vector<DamageKind> kinds = [] {
    std::vector<DamageKind> all;
    for (const auto& k : kKindNames) all.push_back(k.kind);
    return all;
  }();
  return kinds;
}

std::string_view damageKindName(DamageKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "unknown";
}

std::optional<DamageKind> damageKindFromName(std::string_view name) {
  for (const auto& k : kKindNames)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

Damage damageDatabase(const std::filesystem::path& copy, DamageKind kind) {
  if (haveFixtures() && isInside(copy, fixturesDir()))
    throw DamageError(copy.string() + " is in the fixtures directory: damage a copy");
  Database db(copy);
  switch (kind) {
    case DamageKind::ZeroDataPage: return zeroDataPage(db);
    case DamageKind::ClearUsageMapBit: return clearUsageMapBit(db);
    case DamageKind::RedirectIndexEntry: return redirectIndexEntry(db);
    case DamageKind::CutLongValueChain: return cutLongValueChain(db);
    case DamageKind::BreakRowOffset: return breakRowOffset(db);
    case DamageKind::TruncateFile: return truncateFile(db, copy);
    case DamageKind::ZeroPageOne: return zeroPageOne(db);
    case DamageKind::BreakUsageMapType: return breakUsageMapType(db);
  }
  throw DamageError("unknown kind of damage");
}

}  // namespace morvane::testing
