#ifndef MORVANE_CLI_JSON_TEXT_H
#define MORVANE_CLI_JSON_TEXT_H

#include <string>
#include <string_view>

namespace morvane::cli {

// Appends `text` to `out` as a JSON string, quotes included.
// Requires: nothing of `text`; it is read as UTF-8.
// Promises: valid JSON in UTF-8: quote and backslash escaped, control
// characters written as short escapes or \u00XX, UTF-8 sequences kept as they
// are, and each byte that does not start a valid sequence (a Linux file name
// need not be UTF-8) written as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// Promises: `text` appended as AppendJsonString writes it, without the
// quotes: for a string written in parts, each ending on a whole character.
void AppendJsonStringPart(std::string& out, std::string_view text);

}  // namespace morvane::cli

#endif
