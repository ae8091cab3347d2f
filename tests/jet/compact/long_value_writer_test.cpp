// Long values written afresh read back through the reader byte for byte,
// one-row values packed several to a page, chained values filling what a
// page has left and going on over as many pages as they need; given in
// parts, or read in parts, a value is written and read the same. A chain
// that comes back to a row it took is refused, naming that row.

#include <gtest/gtest.h>

#include <map>

#include "compact_support.h"
#include "fixtures.h"
#include "storage/long_value_writer.h"

namespace morvane::jet::testing {
namespace {

using morvane::testing::ScratchDir;

constexpr PageNumber kFirstPage = 3;

Bytes valueOf(std::size_t size, std::uint8_t seed) {
  Bytes value(size);
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(seed + i * 31);
  return value;
}

// The 12-byte field a row holds for a value stored out of line.
Bytes fieldFor(LongValueKind kind, std::size_t size, RowPointer at) {
  Bytes field(12, 0);
  writeU32(field, 0, static_cast<std::uint32_t>(size) | (kind == LongValueKind::SingleRow ? 0x40000000u : 0));
  field[4] = at.row;
  writeU24(field, 5, at.page);
  return field;
}

struct Value {
  LongValueKind kind;
  std::size_t size;
};

struct Case {
  const char* name;
  Version version;
  std::vector<Value> values;
  std::size_t pages;  // the writer fills
};

class LongValueWriting : public ::testing::TestWithParam<Case> {};

TEST_P(LongValueWriting, ReadsBackThroughTheReader) {
  const Case& c = GetParam();
  const Format& format = formatOf(c.version);
  std::map<PageNumber, Bytes> pages;
  PageNumber next = kFirstPage;
  LongValueWriter writer(format, [&] { return next++; }, [&](PageNumber number, Bytes page) {
    EXPECT_TRUE(pages.emplace(number, std::move(page)).second) << "page " << number << " written twice";
  });
  std::vector<Bytes> fields;
  std::vector<Bytes> values;
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    values.push_back(valueOf(c.values[i].size, static_cast<std::uint8_t>(i)));
    fields.push_back(fieldFor(c.values[i].kind, c.values[i].size, writer.add(c.values[i].kind, values.back())));
  }
  writer.finish();
  EXPECT_EQ(pages.size(), c.pages);
  EXPECT_EQ(writer.pages().size(), c.pages);

  // The same values given in parts of any size make the same pages.
  for (std::size_t cut : {1u, 7u, 1000u, 4096u}) {
    std::map<PageNumber, Bytes> partPages;
    PageNumber partNext = kFirstPage;
    LongValueWriter inParts(format, [&] { return partNext++; },
                            [&](PageNumber number, Bytes page) { partPages.emplace(number, std::move(page)); });
    for (std::size_t i = 0; i < values.size(); ++i) {
      inParts.begin(c.values[i].kind, static_cast<std::uint32_t>(values[i].size()));
      for (std::size_t at = 0; at < values[i].size(); at += cut)
        inParts.append(ByteView(values[i]).subspan(at, std::min(cut, values[i].size() - at)));
      EXPECT_EQ(fields[i], fieldFor(c.values[i].kind, values[i].size(), inParts.end())) << "value " << i;
    }
    inParts.finish();
    EXPECT_EQ(partPages, pages) << "parts of " << cut;
  }

  ScratchDir scratch;
  auto file = pageFileOf(format, pages, next, scratch.path() / "values");
  for (PageNumber number = kFirstPage; number < next; ++number)
    EXPECT_TRUE(DataPage(format, file->page(number)).isLongValuePage()) << "page " << number;
  LongValueReader reader(*file, format);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(reader.read(fields[i]), values[i]) << "value " << i;
    Bytes joined;
    reader.readParts(fields[i], [&](ByteView part) {
      EXPECT_LT(part.size(), format.pageSize);
      joined.insert(joined.end(), part.begin(), part.end());
    });
    EXPECT_EQ(joined, values[i]) << "value " << i << " read in parts";
  }
}

constexpr auto kOne = LongValueKind::SingleRow;
constexpr auto kChain = LongValueKind::Chained;

INSTANTIATE_TEST_SUITE_P(
    Writer, LongValueWriting,
    ::testing::Values(Case{"OneRowValuesShareAPage", Version::Jet4, {{kOne, 100}, {kOne, 900}, {kOne, 2000}}, 1},
                      Case{"OneRowValueStartsANewPage", Version::Jet3, {{kOne, 1500}, {kOne, 1500}}, 2},
                      Case{"ChainOverThreePages", Version::Jet3, {{kChain, 5000}}, 3},
                      Case{"ChainFillsTheRestOfAPage", Version::Jet4, {{kOne, 3000}, {kChain, 4000}, {kOne, 10}}, 2},
                      Case{"EmptyChain", Version::Jet4, {{kChain, 0}}, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LongValueWriter, RefusesAOneRowValueLargerThanAPage) {
  const Format& format = formatOf(Version::Jet3);
  PageNumber next = kFirstPage;
  LongValueWriter writer(format, [&] { return next++; }, [](PageNumber, Bytes) {});
  EXPECT_THROW(writer.add(kOne, valueOf(format.pageSize, 0)), Error);
}

// A chain whose rows lead back to one it took: to its first row once its
// third is read (its length reached before the rows come round again, or
// not), to the row itself from a row that holds no byte of the value (a
// chain its length would never end).
TEST(LongValueReader, RefusesAChainThatComesBackToARowItTook) {
  const Format& format = formatOf(Version::Jet3);
  struct Loop {
    const char* name;
    std::size_t chainSize;         // the chain written, 0 for a row of no bytes
    std::size_t rowPointingBack;   // which of its rows is made to point back
    std::size_t rowPointedAt;
    std::uint32_t lengthClaimed;   // the length the field gives
  };
  const Loop loops[] = {
      {"back to the first row from the third", 5000, 2, 0, 9000},
      {"back to the first row, its length reached there", 5000, 2, 0, 6000},
      {"a row of no bytes pointing at itself", 0, 0, 0, 100},
  };
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.name);
    std::map<PageNumber, Bytes> pages;
    PageNumber next = kFirstPage;
    LongValueWriter writer(format, [&] { return next++; },
                           [&](PageNumber number, Bytes page) { pages.emplace(number, std::move(page)); });
    const RowPointer first = writer.add(kChain, valueOf(loop.chainSize, 1));
    writer.finish();
    // The chain's rows: the first, then each on the page after (the writer
    // opens a page for each next row).
    std::vector<RowPointer> rows{first};
    while (rows.size() < pages.size()) rows.push_back(RowPointer{rows.back().page + 1, 0});
    ScratchDir scratch;
    const RowPointer from = rows.at(loop.rowPointingBack), to = rows.at(loop.rowPointedAt);
    const std::uint16_t start = [&] {
      auto file = pageFileOf(format, pages, next, scratch.path() / "chain");
      return DataPage(format, file->page(from.page)).slot(from.row).start;
    }();
    writeRowPointer(pages.at(from.page), start, to);
    auto file = pageFileOf(format, pages, next, scratch.path() / "looped");
    LongValueReader reader(*file, format);
    try {
      reader.read(fieldFor(kChain, loop.lengthClaimed, first));
      ADD_FAILURE() << "a looping chain was read";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "a long-value chain loops back to row " + std::to_string(to.row) +
                                               " of page " + std::to_string(to.page));
    }
  }
}

}  // namespace
}  // namespace morvane::jet::testing
