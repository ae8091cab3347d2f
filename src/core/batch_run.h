#ifndef MORVANE_CORE_BATCH_RUN_H
#define MORVANE_CORE_BATCH_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace morvane::core {

// The words of a batch run's log: the designed texts unless a window in
// another language gives their translations.
struct BatchTexts {
  // The log line for a list line when the found list is empty.
  std::string nothingSearchedYet = "好象您还没开始搜索哦^_^";
  // What precedes the list line of a file compacted, or of one that failed.
  std::string compacted = "压缩修复成功:";
  std::string failed = "修复失败:";
};

// Where a batch run shows its work, and in which words.
struct BatchView {
  std::function<void(const std::string& line)> appendLog;
  std::function<void(int maximum)> setProgressMaximum;
  std::function<void(int position)> setProgressPosition;
  BatchTexts texts;
};

// `line` without the characters of code 32 or below at either end.
std::string TrimControlAndBlanks(const std::string& line);

// The file a found-list line names: the line trimmed (TrimControlAndBlanks),
// as lines pasted or typed into the list carry stray blanks, unless a file
// of the untrimmed name exists: a name that begins or ends with a blank is
// never exchanged for another file's.
std::string PathOfListLine(const std::string& line);

// Compacts the file of every line of `foundList`, in order, and logs one
// line each: texts.compacted or texts.failed followed by the line as it
// stands. Each line is read up to its first 4096 bytes (never cutting a
// character); the path given to `compact` is `pathOfLine` of that text. An
// empty list logs texts.nothingSearchedYet. The progress maximum becomes the
// number of lines, and the position the number of files done after each one.
void RunCompactionBatch(const std::vector<std::string>& foundList, const BatchView& view,
                        const std::function<bool(const std::string& path)>& compact,
                        const std::function<std::string(const std::string& line)>& pathOfLine = PathOfListLine);

}  // namespace morvane::core

#endif
