#ifndef MORVANE_JET_VALUE_H
#define MORVANE_JET_VALUE_H

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "jet/bytes.h"

namespace morvane::jet {

// Currency: a count of 1/10000 units.
struct Currency {
  std::int64_t units = 0;
  friend bool operator==(const Currency&, const Currency&) = default;
};

// Decimal (numeric): a 96..128-bit magnitude, a sign and the column's scale.
struct Decimal {
  bool negative = false;
  std::array<std::uint32_t, 4> words{};  // most significant first
  std::uint8_t scale = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Date/time: days since 1899-12-30, the fraction being the time of day.
struct DateTime {
  double days = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Date/time extended (ACE): a proleptic Gregorian day counted from
// 0001-01-01 (day 0), a second of that day and a count of 100 ns within it.
struct ExtendedDateTime {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int64_t ticks = 0;
  friend bool operator==(const ExtendedDateTime&, const ExtendedDateTime&) = default;
};

// A GUID as its 16 stored bytes.
struct Guid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// One column value of a row. Which alternative a column gives:
//   null                               std::monostate
//   boolean                            bool
//   byte, integer, long, large number  std::int64_t
//   complex (ACE)                      std::int64_t, the id of its rows in
//                                      the column's hidden table
//   single                             float
//   double                             double
//   currency, numeric, date/time, GUID Currency, Decimal, DateTime, Guid
//   date/time extended                 ExtendedDateTime
//   text, memo                         std::string (UTF-8)
//   binary, OLE, other types           Bytes
using Value = std::variant<std::monostate, bool, std::int64_t, float, double, Currency, Decimal, DateTime,
                           std::string, Bytes, Guid, ExtendedDateTime>;

inline bool isNull(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace morvane::jet

#endif
