#ifndef MORVANE_CLI_PROGRESS_BAR_H
#define MORVANE_CLI_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace morvane::cli {

// One line at the bottom of a terminal, redrawn in place: a bar, the files
// and bytes done of the total, the time left, and the file being worked on.
// Lines printed above it go through printAbove so that the bar never mixes
// with them.
class ProgressBar {
 public:
  // Requires: `terminal` is a terminal (isatty) and outlives the bar.
  ProgressBar(std::FILE* terminal, std::size_t totalFiles, std::uint64_t totalBytes);
  // Leaves the terminal without the bar.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Promises: the bar redrawn with these figures, cut to the terminal's
  // width; the time left is guessed from the bytes done so far.
  void draw(std::size_t filesDone, std::uint64_t bytesDone, const std::string& currentFile);

  // Promises: `line` (ending in a newline) printed on `stream` (the bar's
  // terminal when null), the bar drawn again below it.
  void printAbove(const std::string& line, std::FILE* stream = nullptr);

 private:
  void clear();

  std::FILE* terminal_;
  std::size_t totalFiles_;
  std::uint64_t totalBytes_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::string shown_;  // the bar as last drawn, empty when none is shown
};

// A byte count for people: "512 B", "1.5 KB", "20.0 MB", "3.2 GB" (units of
// 1024), with a point as the decimal separator.
std::string ByteSizeText(std::uint64_t bytes);

// Promises: the size of the file `path` names, links followed; 0 when it
// cannot be learnt.
std::uint64_t FileSizeOrZero(const std::string& path);

}  // namespace morvane::cli

#endif
