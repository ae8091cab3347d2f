#ifndef MORVANE_JET_VALUE_TEXT_H
#define MORVANE_JET_VALUE_TEXT_H

// The exact text of each value, as docs/dump-format.md defines it; shared by
// every output so that two renderings of one value never differ.

#include <string>

#include "jet/value.h"

namespace morvane::jet {

// Promises: "" for null, "true"/"false", decimal integers, shortest
// round-trip floats ("NaN", "Infinity", "-Infinity"), exact currency and
// decimals, ISO 8601 dates (extended ones to 100 ns), UTF-8 text,
// lowercase hex bytes, braced GUIDs.
std::string valueText(const Value& value);

// Promises: true when JSON writes the value as a string (quoted), false when
// as a bare number, boolean or null.
bool isJsonString(const Value& value);

std::string currencyText(Currency value);
std::string decimalText(const Decimal& value);
std::string dateTimeText(DateTime value);
std::string guidText(const Guid& value);
// Promises: YYYY-MM-DDTHH:MM:SS, then .fffffff when the 100 ns count is not 0.
std::string extendedDateTimeText(const ExtendedDateTime& value);
std::string hexText(ByteView bytes);

}  // namespace morvane::jet

#endif
