// libFuzzer target: any bytes, opened as a database, checked and dumped the
// way `morvane-cli check` and `dump --system` do. The engine's promise is
// that every failure is a jet::Error; anything else that escapes (another
// exception, a crash, a sanitizer report) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "checker.h"
#include "database.h"
#include "error.h"
#include "value_text.h"

namespace {

// The engine reads files by path; an in-memory file keeps each run off the
// disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("jet-fuzz", 0)) {
    for (std::size_t done = 0; fd_ >= 0 && done < size;) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

void dumpEveryTable(morvane::jet::Database& database) {
  for (const auto* table : database.tables(/*includeSystem=*/true)) {
    const auto& definition = database.definition(*table);
    auto rows = database.rows(definition);
    while (rows->next())
      for (const auto& value : rows->values()) (void)morvane::jet::valueText(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    auto database = morvane::jet::Database::open(file.path());
    (void)morvane::jet::checkDatabase(*database);
    dumpEveryTable(*database);
  } catch (const morvane::jet::Error&) {
    // A clean refusal: what bad input must get.
  }
  return 0;
}
