#include "jet/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace morvane::jet {

namespace {

template <typename Float>
std::string floatText(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Divides the 128-bit magnitude in place by `divisor`, returning the remainder.
std::uint32_t divideWords(std::array<std::uint32_t, 4>& words, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (auto& word : words) {
    const std::uint64_t current = (remainder << 32) | word;
    word = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  return static_cast<std::uint32_t>(remainder);
}

// Inserts a decimal point `scale` digits from the right of `digits`.
std::string placePoint(std::string digits, unsigned scale) {
  if (scale == 0) return digits;
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  digits.insert(digits.size() - scale, 1, '.');
  return digits;
}

}  // namespace

std::string currencyText(Currency value) {
  const bool negative = value.units < 0;
  // Magnitude through unsigned arithmetic: the smallest int64 has no positive twin.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value.units) + 1 : static_cast<std::uint64_t>(value.units);
  return (negative ? "-" : "") + placePoint(std::to_string(magnitude), 4);
}

std::string decimalText(const Decimal& value) {
  std::array<std::uint32_t, 4> words = value.words;
  std::string digits;
  auto isZero = [&words] { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
  const bool zero = isZero();
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + divideWords(words, 10)));
  } while (!isZero());
  return (value.negative && !zero ? "-" : "") + placePoint(digits, value.scale);
}

std::string dateTimeText(DateTime value) {
  const double days = value.days;
  if (!std::isfinite(days) || std::fabs(days) > 1e9) return floatText(days);
  auto whole = static_cast<std::int64_t>(std::trunc(days));
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(days - static_cast<double>(whole)) * 86400000.0));
  if (ms >= 86400000) {
    ms = 0;
    ++whole;
  }
  std::int64_t year;
  unsigned month, day;
  // 1899-12-30 is 25569 days before 1970-01-01.
  civilFromDays(whole - 25569, year, month, day);
  char buffer[64];
  const auto seconds = ms / 1000;
  const int length = std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                                   year < 0 ? "-" : "", static_cast<long long>(std::llabs(year)), month, day,
                                   static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                                   static_cast<long long>(seconds % 60));
  std::string text(buffer, static_cast<std::size_t>(length));
  if (ms % 1000 != 0) {
    std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(ms % 1000));
    text += buffer;
  }
  return text;
}

std::string extendedDateTimeText(const ExtendedDateTime& value) {
  std::int64_t year;
  unsigned month, day;
  // 0001-01-01 is 719162 days before 1970-01-01.
  civilFromDays(value.days - 719162, year, month, day);
  char buffer[80];
  int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                             static_cast<long long>(year), month, day, static_cast<long long>(value.seconds / 3600),
                             static_cast<long long>(value.seconds / 60 % 60), static_cast<long long>(value.seconds % 60));
  if (value.ticks != 0)
    length += std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length), ".%07lld",
                            static_cast<long long>(value.ticks));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string guidText(const Guid& value) {
  // The first three groups are little-endian integers, the rest plain bytes.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const std::uint8_t byte = value.bytes[static_cast<std::size_t>(kOrder[i])];
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text + "}";
}

std::string hexText(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string valueText(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return floatText(v); }
    std::string operator()(double v) const { return floatText(v); }
    std::string operator()(Currency v) const { return currencyText(v); }
    std::string operator()(const Decimal& v) const { return decimalText(v); }
    std::string operator()(DateTime v) const { return dateTimeText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Bytes& v) const { return hexText(v); }
    std::string operator()(const Guid& v) const { return guidText(v); }
    std::string operator()(const ExtendedDateTime& v) const { return extendedDateTimeText(v); }
  };
  return std::visit(Visitor{}, value);
}

bool isJsonString(const Value& value) {
  if (std::holds_alternative<float>(value)) return !std::isfinite(std::get<float>(value));
  if (std::holds_alternative<double>(value)) return !std::isfinite(std::get<double>(value));
  return !(std::holds_alternative<std::monostate>(value) || std::holds_alternative<bool>(value) ||
           std::holds_alternative<std::int64_t>(value));
}

}  // namespace morvane::jet
