// libFuzzer target: any bytes, opened as a database, checked and dumped the
// way `morvane-cli check` and `dump --system` do. The engine's promise is
// that every failure is a jet::Error; anything else that escapes (another
// exception, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/error.h"
#include "memory_file.h"
#include "jet/value_text.h"

namespace {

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
