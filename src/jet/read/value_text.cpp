#include "jet/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvane::jet {

namespace {

// Each value's text is appended where it goes, digits made in place: a dump
// renders millions of values, and a string or a formatted print a value
// cost more than the reading of the row.

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// Writes `value` as printf's "%0*lld" does, at least `width` characters,
// zeros after the sign; returns the end of what it wrote.
char* putPadded(char* to, std::int64_t value, int width) {
  if (width == 2 && value >= 0 && value < 100) {  // months, days, hours, minutes, seconds
    *to++ = static_cast<char>('0' + value / 10);
    *to++ = static_cast<char>('0' + value % 10);
    return to;
  }
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const char* first = digits;
  if (value < 0) {
    *to++ = '-';
    ++first;
    --width;
  }
  for (auto count = end - first; count < width; ++count) *to++ = '0';
  return std::copy(first, end, to);
}

// Writes -MM-DDTHH:MM:SS of a date's month and day and a second of the day.
char* putRestOfDate(char* to, unsigned month, unsigned day, std::int64_t seconds) {
  *to++ = '-';
  to = putPadded(to, month, 2);
  *to++ = '-';
  to = putPadded(to, day, 2);
  *to++ = 'T';
  to = putPadded(to, seconds / 3600, 2);
  *to++ = ':';
  to = putPadded(to, seconds / 60 % 60, 2);
  *to++ = ':';
  return putPadded(to, seconds % 60, 2);
}

template <typename Float>
void appendFloat(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
  } else {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  }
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

// Appends `digits` with a decimal point `scale` digits from the right.
void appendWithPoint(std::string& out, std::string_view digits, unsigned scale) {
  if (scale == 0) {
    out += digits;
    return;
  }
  if (digits.size() <= scale) {
    out += '0';
    out += '.';
    out.append(scale - digits.size(), '0');
    out += digits;
    return;
  }
  out += digits.substr(0, digits.size() - scale);
  out += '.';
  out += digits.substr(digits.size() - scale);
}

void appendCurrency(std::string& out, Currency value) {
  const bool negative = value.units < 0;
  // Magnitude through unsigned arithmetic: the smallest int64 has no positive twin.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value.units) + 1 : static_cast<std::uint64_t>(value.units);
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  if (negative) out += '-';
  appendWithPoint(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), 4);
}

void appendDecimal(std::string& out, const Decimal& value) {
  std::array<std::uint32_t, 4> words = value.words;
  // 2^128 has 39 decimal digits.
  char digits[40];
  char* start = digits + sizeof digits;
  auto isZero = [&words] { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
  const bool zero = isZero();
  do {
    *--start = static_cast<char>('0' + divideWords(words, 10));
  } while (!isZero());
  if (value.negative && !zero) out += '-';
  appendWithPoint(out, std::string_view(start, static_cast<std::size_t>(digits + sizeof digits - start)), value.scale);
}

void appendDateTime(std::string& out, DateTime value) {
  const double days = value.days;
  if (!std::isfinite(days) || std::fabs(days) > 1e9) {
    appendFloat(out, days);
    return;
  }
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
  char text[64];
  char* end = text;
  if (year < 0) *end++ = '-';
  end = putPadded(end, std::llabs(year), 4);
  end = putRestOfDate(end, month, day, ms / 1000);
  if (ms % 1000 != 0) {
    *end++ = '.';
    end = putPadded(end, ms % 1000, 3);
  }
  out.append(text, static_cast<std::size_t>(end - text));
}

void appendExtendedDateTime(std::string& out, const ExtendedDateTime& value) {
  std::int64_t year;
  unsigned month, day;
  // 0001-01-01 is 719162 days before 1970-01-01.
  civilFromDays(value.days - 719162, year, month, day);
  char text[96];
  char* end = putPadded(text, year, 4);
  end = putRestOfDate(end, month, day, value.seconds);
  if (value.ticks != 0) {
    *end++ = '.';
    end = putPadded(end, value.ticks, 7);
  }
  out.append(text, static_cast<std::size_t>(end - text));
}

void appendGuid(std::string& out, const Guid& value) {
  // The first three groups are little-endian integers, the rest plain bytes.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const std::uint8_t byte = value.bytes[static_cast<std::size_t>(kOrder[i])];
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  out += '}';
}

void appendHex(std::string& out, ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* to = out.data() + at;
  for (std::uint8_t byte : bytes) {
    *to++ = kHex[byte >> 4];
    *to++ = kHex[byte & 15];
  }
}

}  // namespace

std::string hexText(ByteView bytes) {
  std::string text;
  appendHex(text, bytes);
  return text;
}

void appendValueText(std::string& out, const Value& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::monostate) const {}
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(std::int64_t v) const { appendInteger(out, v); }
    void operator()(float v) const { appendFloat(out, v); }
    void operator()(double v) const { appendFloat(out, v); }
    void operator()(Currency v) const { appendCurrency(out, v); }
    void operator()(const Decimal& v) const { appendDecimal(out, v); }
    void operator()(DateTime v) const { appendDateTime(out, v); }
    void operator()(const std::string& v) const { out += v; }
    void operator()(const Bytes& v) const { appendHex(out, v); }
    void operator()(const Guid& v) const { appendGuid(out, v); }
    void operator()(const ExtendedDateTime& v) const { appendExtendedDateTime(out, v); }
  };
  std::visit(Visitor{out}, value);
}

std::string valueText(const Value& value) {
  std::string text;
  appendValueText(text, value);
  return text;
}

bool isJsonString(const Value& value) {
  if (std::holds_alternative<float>(value)) return !std::isfinite(std::get<float>(value));
  if (std::holds_alternative<double>(value)) return !std::isfinite(std::get<double>(value));
  return !(std::holds_alternative<std::monostate>(value) || std::holds_alternative<bool>(value) ||
           std::holds_alternative<std::int64_t>(value));
}

}  // namespace morvane::jet
