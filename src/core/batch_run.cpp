/*
 * Passes each found line through `pathOfLine` to `compact`, then logs the result and moves the
 * progress, whether it succeeded or not.
 */
#include "batch_run.h"

#include <sys/stat.h>

#include "memo_text.h"

namespace morvane::core {

std::string TrimControlAndBlanks(const std::string& line) {
  // Without the cast, a platform with signed char would see UTF-8 bytes above 127 as negative and
  // trim them from names.
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0, end = line.size();
  while (begin < end && isTrimmed(line[begin])) ++begin;
  while (end > begin && isTrimmed(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

std::string PathOfListLine(const std::string& line) {
  struct stat info {};
  // lstat does not follow links, so even a dangling link of the exact name keeps the line
  // untrimmed.
  if (!line.empty() && lstat(line.c_str(), &info) == 0) return line;
  return TrimControlAndBlanks(line);
}

void RunCompactionBatch(const std::vector<std::string>& foundList, const BatchView& view,
                        const std::function<bool(const std::string& path)>& compact,
                        const std::function<std::string(const std::string& line)>& pathOfLine) {
  constexpr size_t kLineLimit = 4096;
  // No return is needed: the count is 0, so the loop below does not run.
  if (foundList.empty()) view.appendLog(view.texts.nothingSearchedYet);
  int count = static_cast<int>(foundList.size());
  view.setProgressMaximum(count);
  for (int i = 0; i < count; ++i) {
    std::string line(TruncateUtf8(foundList[static_cast<size_t>(i)], kLineLimit));
    bool ok = compact(pathOfLine(line));
    view.appendLog((ok ? view.texts.compacted : view.texts.failed) + line);
    view.setProgressPosition(i + 1);
  }
}

}  // namespace morvane::core
