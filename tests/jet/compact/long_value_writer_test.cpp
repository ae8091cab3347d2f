// Long values written afresh read back through the reader byte for byte,
// one-row values packed several to a page, chained values filling what a
// page has left and going on over as many pages as they need.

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

  ScratchDir scratch;
  auto file = pageFileOf(format, pages, next, scratch.path() / "values");
  for (PageNumber number = kFirstPage; number < next; ++number)
    EXPECT_TRUE(DataPage(format, file->page(number)).isLongValuePage()) << "page " << number;
  LongValueReader reader(*file, format);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(reader.read(fields[i]), values[i]) << "value " << i;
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

}  // namespace
}  // namespace morvane::jet::testing
