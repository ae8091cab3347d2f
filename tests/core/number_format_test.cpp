#include "core/number_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane::core {
namespace {

constexpr long double kMegabyte = 1024.0L * 1024.0L;

struct FormatCase {
  long double value;
  char separator;
  std::string text;
};

TEST(FormatFloat, WritesFifteenSignificantDigitsInTheRightForm) {
  const FormatCase cases[] = {
      {20, '.', "20"},
      {0.5, '.', "0.5"},
      {1 / kMegabyte, '.', "9.5367431640625E-7"},  // one byte in megabytes
      {(20 * kMegabyte - 1) / kMegabyte, '.', "19.9999990463257"},
      {0, '.', "0"},
      {-2.5, '.', "-2.5"},
      {1234.5, ',', "1234,5"},  // the user's separator, no thousands separator
      {1.0L / 3, '.', "0.333333333333333"},
      {2.0L / 3, '.', "0.666666666666667"},
      {13 / kMegabyte, '.', "1.23977661132813E-5"},  // 1.239776611328125E-5: a 16th digit of 5 rounds up
      {9.9999999999999999L, '.', "10"},       // the carry runs through every digit
      // Without exponent from 0.0001 up to but not including 10^15.
      {0.0001L, '.', "0.0001"},
      {0.00009L, '.', "9E-5"},
      {0.00012345L, ',', "0,00012345"},
      {999999999999999.0L, '.', "999999999999999"},
      {1e15L, '.', "1E15"},
      {9999999999999999.0L, '.', "1E16"},  // rounds to 15 digits first
      {123456789012345678.0L, ',', "1,23456789012346E17"},
      {-1.5e-10L, '.', "-1.5E-10"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatFloat(c.value, c.separator), c.text) << c.text;
}

struct ParseCase {
  std::string text;
  char separator;
  std::optional<long double> value;
};

TEST(TextToFloat, AcceptsExactlyThePlainDecimalForm) {
  const ParseCase cases[] = {
      {"20", '.', 20},
      {"  20  ", '.', 20},  // spaces around are skipped...
      {"\t20", '.', std::nullopt},  // ...but only spaces
      {"20\t", '.', std::nullopt},
      {".", '.', 0},  // the separator alone counts as a number
      {"5.", '.', 5},
      {".5", '.', 0.5},
      {"", '.', std::nullopt},
      {"   ", '.', std::nullopt},
      {"+", '.', std::nullopt},
      {"-", '.', std::nullopt},
      {"+1.5", '.', 1.5},
      {"-1.5", '.', -1.5},
      {"+-1", '.', std::nullopt},
      {"1.5", ',', std::nullopt},  // a comma locale does not take the point
      {"1,5", ',', 1.5},
      {"1,000", '.', std::nullopt},  // no thousands separator
      {"1.2.3", '.', std::nullopt},
      {"1 2", '.', std::nullopt},
      {"0x10", '.', std::nullopt},
      {"inf", '.', std::nullopt},
      {"nan", '.', std::nullopt},
      // Exponents: digits optional, taken only while below 500.
      {"1E3", '.', 1000},
      {"1e+3", '.', 1000},
      {"2.5E-3", '.', 0.0025L},
      {"1E", '.', 1},
      {"1E+ ", '.', 1},
      {"E5", '.', std::nullopt},
      {".E1", '.', 0},
      {"1E499", '.', 1e499L},
      {"1E0499", '.', 1e499L},
      {"1E500", '.', std::nullopt},
      {"1E-500", '.', std::nullopt},
      // Beyond the range of the type.
      {"1" + std::string(4500, '0') + "E499", '.', std::nullopt},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(TextToFloat(c.text, c.separator), c.value) << '"' << c.text << '"';
}

TEST(NumberFormat, SizeTextReadsBackRoundedToFifteenDigits) {
  // The search compares sizes after this round trip.
  const long double oneByte = 1 / kMegabyte;
  EXPECT_EQ(TextToFloat(FormatFloat(oneByte, ','), ','), oneByte);
  EXPECT_EQ(TextToFloat(FormatFloat(20, '.'), '.'), 20.0L);
  EXPECT_EQ(TextToFloat(FormatFloat(2.0L / 3, '.'), '.'), TextToFloat("0.666666666666667", '.'));
}

}  // namespace
}  // namespace morvane::core
