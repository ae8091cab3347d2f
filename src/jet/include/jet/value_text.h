#ifndef MORVANE_JET_VALUE_TEXT_H
#define MORVANE_JET_VALUE_TEXT_H

// The exact text of each value, as docs/dump-format.md defines it; shared by
// every output so that two renderings of one value never differ.

#include <string>

#include "jet/value.h"

namespace morvane::jet {

// Promises: "" for null, "true"/"false", decimal integers, shortest
// round-trip floats ("NaN", "Infinity", "-Infinity"), exact currency and
// decimals, ISO 8601 dates (extended ones to 100 ns: YYYY-MM-DDTHH:MM:SS,
// then .fffffff when the 100 ns count is not 0), UTF-8 text, lowercase hex
// bytes, braced GUIDs. The text of every value but a string is ASCII letters,
// digits and "+-.:{}".
std::string valueText(const Value& value);

// Promises: valueText(value) appended to `out`, with no text of its own made
// on the way.
void appendValueText(std::string& out, const Value& value);

// Promises: true when JSON writes the value as a string (quoted), false when
// as a bare number, boolean or null.
bool isJsonString(const Value& value);

// Promises: two lowercase hex digits a byte.
std::string hexText(ByteView bytes);

}  // namespace morvane::jet

#endif
