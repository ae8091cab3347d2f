/*
 * Keeps a one-line progress display on a terminal and turns byte counts into short text. draw
 * builds the whole line, fits it to the current width and records it in shown_, which clear and
 * printAbove consult to learn whether a bar is on screen. Nothing here locks, so calls on one bar
 * must come one at a time.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

namespace morvane::cli {
namespace {

constexpr std::size_t kBarCells = 20;

std::size_t TerminalWidth(std::FILE* terminal) {
  winsize size{};
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Characters on screen of UTF-8 `text`, taking each code point as one cell.
std::size_t Cells(const std::string& text) {
  std::size_t cells = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter adds one
  // cell.
  for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
  return cells;
}

// The end of `path` that fits in `cells` characters, "..." marking the cut.
std::string FitPath(const std::string& path, std::size_t cells) {
  if (Cells(path) <= cells) return path;
  if (cells <= 3) return {};
  std::size_t start = path.size();
  std::size_t kept = 0;
  // Walks back from the end, counting only bytes that begin a character, so the cut falls between
  // characters: with 10 cells, the last 7 characters follow the dots.
  while (start > 0 && kept < cells - 3) {
    --start;
    if ((static_cast<unsigned char>(path[start]) & 0xC0) != 0x80) ++kept;
  }
  return "..." + path.substr(start);
}

std::string TimeText(std::chrono::seconds time) {
  const long long seconds = time.count();
  char text[32];
  // 3725 seconds give "1:02:05", 65 give "1:05".
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

std::string ByteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so larger counts stay in TB; 1536 bytes leave the loop at once as "1.5
  // KB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::uint64_t FileSizeOrZero(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

ProgressBar::ProgressBar(std::FILE* terminal, std::size_t totalFiles, std::uint64_t totalBytes)
    : terminal_(terminal), totalFiles_(totalFiles), totalBytes_(totalBytes) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::draw(std::size_t filesDone, std::uint64_t bytesDone, const std::string& currentFile) {
  const double fraction =
      totalBytes_ > 0 ? static_cast<double>(bytesDone) / totalBytes_
                      : (totalFiles_ > 0 ? static_cast<double>(filesDone) / totalFiles_ : 1.0);
  // Rounds down, so the last cell fills only at the full total. The fraction must not exceed 1, as
  // the subtraction below is unsigned.
  const auto filled = static_cast<std::size_t>(fraction * kBarCells);
  std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] ";
  line += std::to_string(filesDone) + "/" + std::to_string(totalFiles_) + " files  ";
  line += ByteSizeText(bytesDone) + " of " + ByteSizeText(totalBytes_) + "  ";
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  if (bytesDone > 0 && bytesDone < totalBytes_) {
    // Assumes the average speed so far: 25 of 100 MB in 10 seconds leaves 10 * 75 / 25 = 30
    // seconds.
    const double left = std::chrono::duration<double>(elapsed).count() * (totalBytes_ - bytesDone) / bytesDone;
    line += TimeText(std::chrono::seconds(static_cast<long long>(left + 0.5))) + " left  ";
  } else {
    line += "--:-- left  ";
  }
  const std::size_t width = TerminalWidth(terminal_) - 1;  // the last column would wrap on some terminals
  line += FitPath(currentFile, width > Cells(line) ? width - Cells(line) : 0);
  if (Cells(line) > width) line = FitPath(line, width);
  if (line == shown_) return;
  clear();
  std::fputs(line.c_str(), terminal_);
  std::fflush(terminal_);
  shown_ = line;
}

void ProgressBar::printAbove(const std::string& line, std::FILE* stream) {
  // clear empties shown_, so the text is saved first, to be drawn again and recorded as shown.
  const std::string bar = shown_;
  clear();
  std::fflush(terminal_);
  std::FILE* to = stream ? stream : terminal_;
  std::fputs(line.c_str(), to);
  std::fflush(to);
  if (!bar.empty()) std::fputs(bar.c_str(), terminal_);
  std::fflush(terminal_);
  shown_ = bar;
}

void ProgressBar::clear() {
  if (shown_.empty()) return;
  // Erases only the cursor's row, which is why draw keeps the bar to one.
  std::fputs("\r\x1b[K", terminal_);
  std::fflush(terminal_);
  shown_.clear();
}

}  // namespace morvane::cli
