#ifndef MORVANE_CORE_MEMO_TEXT_H
#define MORVANE_CORE_MEMO_TEXT_H

// The line rules of the window's multi-line edits (the found list and the
// result log). Their text is held with "\n" between lines, as Qt's plain-text
// edits keep it; lines are whatever lies between two line breaks, and a final
// empty line after a trailing line break is not a line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::core {

// The number of lines in `text` by the rule above: "" has 0, "a" and "a\n"
// have 1, "a\nb" and "\n\n" have 2.
std::size_t CountMemoLines(std::string_view text);

// Splits `text` into its lines by the rule above.
std::vector<std::string> MemoLines(std::string_view text);

// What appending `line` adds to a memo holding `text`: the line and a line
// break when the text is empty or ends in a line break, otherwise a line
// break and then the line.
std::string MemoAppendSuffix(std::string_view text, std::string_view line);

// `line` cut to at most `maxBytes` bytes of UTF-8 without splitting a
// character (a line of the found list is read up to its first 4096 bytes).
std::string_view TruncateUtf8(std::string_view line, std::size_t maxBytes);

}  // namespace morvane::core

#endif
