/*
 * Counts, splits, extends and shortens text whose lines are separated by "\n". The functions share
 * no state, but CountMemoLines gives the number of entries MemoLines returns for the same text.
 */
#include "memo_text.h"

#include <algorithm>

namespace morvane::core {

std::size_t CountMemoLines(std::string_view text) {
  if (text.empty()) return 0;
  auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? breaks : breaks + 1;
}

std::vector<std::string> MemoLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // For "a\n" this sets start to 2, the text's size, so no empty last line is added.
    start = end + 1;
  }
  return lines;
}

std::string MemoAppendSuffix(std::string_view text, std::string_view line) {
  if (text.empty() || text.back() == '\n') return std::string(line) + "\n";
  return "\n" + std::string(line);
}

std::string_view TruncateUtf8(std::string_view line, std::size_t maxBytes) {
  if (line.size() <= maxBytes) return line;
  // line[cut] is the first byte left out; the size check above keeps it in range.
  std::size_t cut = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that the limit would split.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

}  // namespace morvane::core
