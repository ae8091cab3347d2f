#ifndef MORVANE_CORE_NUMBER_FORMAT_H
#define MORVANE_CORE_NUMBER_FORMAT_H

// Numbers as the window writes and reads them: the size threshold typed by
// the user, and a file's size in megabytes, which the search writes as text
// and reads back so that the comparison sees the size rounded to 15
// significant digits. Both directions use the user's decimal separator
// (platform::UserDecimalSeparator) and never a thousands separator.

#include <optional>
#include <string>
#include <string_view>

namespace morvane::core {

// Writes `value` rounded to 15 significant digits (a 16th digit of 5 or more
// rounds up), trailing zeros dropped. From 0.0001 up to but not including
// 10^15 (in magnitude) without exponent: "20", "0.5", "0.0001". Otherwise the
// first digit, the separator and the remaining digits if any, "E", a minus
// only for a negative exponent and the exponent without leading zeros:
// "9.5367431640625E-7", "1E15". Zero gives "0"; a negative value starts with
// "-". Not-a-number gives "NAN", infinities "INF" and "-INF".
std::string FormatFloat(long double value, char decimalSeparator);

// Reads `text` as a number, or nullopt when it is not one. The text is:
// spaces (code 32 only) at the start; one optional "+" or "-"; digits; an
// optional `decimalSeparator` followed by digits, with at least one digit or
// the separator taken ("." alone is 0; "", spaces alone or a sign alone are
// not numbers); an optional "E" or "e" with an optional sign and digits, the
// digits taken only while the exponent stays below 500 (none at all counts
// as 0); spaces at the end; nothing else. A value beyond the range of long
// double is not a number.
std::optional<long double> TextToFloat(std::string_view text, char decimalSeparator);

}  // namespace morvane::core

#endif
