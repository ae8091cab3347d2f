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
// not), to its second from its fifth, two rows read after (its length
// reached before the loop is met again), to the row itself from a row that
// holds no byte of the value (a chain its length would never end). A chain
// whose last row leads back to one of its rows, or on to another value's,
// took none twice, and reads whole.
TEST(LongValueReader, RefusesAChainThatComesBackToARowItTook) {
  const Format& format = formatOf(Version::Jet3);
  struct Loop {
    const char* name;
    std::size_t chainSize;         // the chain written, 0 for a row of no bytes
    std::size_t rowPointingBack;   // which of its rows is made to point back
    std::size_t rowPointedAt;      // which of its rows, or past the last for another value's
    std::size_t rowsRead;          // the rows the length given in the field takes
    bool refused;
  };
  const Loop loops[] = {
      {"back to the first row from the third", 5000, 2, 0, 5, true},
      {"back to the first row, its length reached there", 5000, 2, 0, 4, true},
      {"back to the second row from the fifth, its length reached two rows on", 9000, 4, 1, 7, true},
      {"a row of no bytes pointing at itself", 0, 0, 0, 2, true},
      {"the last row leading back to the second", 9000, 4, 1, 5, false},
      {"the last row leading on to another value's rows", 9000, 4, 5, 5, false},
  };
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.name);
    std::map<PageNumber, Bytes> pages;
    PageNumber next = kFirstPage;
    LongValueWriter writer(format, [&] { return next++; },
                           [&](PageNumber number, Bytes page) { pages.emplace(number, std::move(page)); });
    const Bytes value = valueOf(loop.chainSize, 1);
    const RowPointer first = writer.add(kChain, value);
    const RowPointer another = writer.add(kChain, valueOf(3000, 2));
    writer.finish();
    ScratchDir scratch;
    // The rows a chain takes from `from`, at most `most`, as `file` holds
    // them: each one's place, where it starts on its page and how many
    // bytes of the value it holds.
    struct ChainRow {
      RowPointer at;
      std::uint16_t start = 0;
      std::size_t bytes = 0;
    };
    auto chainOf = [&](PageFile& file, RowPointer from, std::size_t most) {
      std::vector<ChainRow> chain;
      for (RowPointer row = from; row.page != 0 && chain.size() < most;) {
        const DataPage page(format, file.page(row.page));
        const RowSlot slot = page.slot(row.row);
        const ByteView bytes = page.bytes(slot);
        chain.push_back({row, slot.start, bytes.size() - 4});
        row = readRowPointer(bytes, 0, "next row");
      }
      return chain;
    };
    const auto written = chainOf(*pageFileOf(format, pages, next, scratch.path() / "chain"), first, 100);
    ASSERT_EQ(written.size(), loop.rowPointingBack + 1);
    const RowPointer to = loop.rowPointedAt < written.size() ? written[loop.rowPointedAt].at : another;
    writeRowPointer(pages.at(written[loop.rowPointingBack].at.page), written[loop.rowPointingBack].start, to);
    auto file = pageFileOf(format, pages, next, scratch.path() / "looped");
    // The length that ends in the last of the rows to be read, as the chain
    // runs now.
    std::size_t length = value.size();
    if (loop.chainSize == 0) {
      length = 100;
    } else if (loop.refused) {
      const auto runs = chainOf(*file, first, loop.rowsRead);
      length = 1;
      for (std::size_t i = 0; i + 1 < runs.size(); ++i) length += runs[i].bytes;
    }
    LongValueReader reader(*file, format);
    std::vector<RowPointer> taken;
    try {
      const Bytes read = reader.read(fieldFor(kChain, length, first), [&](RowPointer row) { taken.push_back(row); });
      EXPECT_FALSE(loop.refused) << "a looping chain was read";
      EXPECT_EQ(read, value);
      EXPECT_EQ(taken.size(), loop.rowsRead);
    } catch (const Error& error) {
      EXPECT_TRUE(loop.refused) << error.what();
      EXPECT_EQ(std::string(error.what()), "a long-value chain loops back to row " + std::to_string(to.row) +
                                               " of page " + std::to_string(to.page));
    }
  }
}

}  // namespace
}  // namespace morvane::jet::testing
