// libFuzzer target: any bytes (in practice, Jet databases damaged at random:
// flipped bytes, overwritten pages, files cut short) compacted into a new
// file. The engine's promise: either a clean failure (a jet::Error, and no
// destination file), or a destination that opens and that the checker finds
// no fault in. Anything else (another exception, a crash, a sanitizer report,
// a copy with faults, a destination left after a failure) is a finding.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/jet_engine.h"
#include "memory_file.h"

namespace {

std::string connection(const std::string& path) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path + "\";Jet OLEDB:Database Password=;";
}

// A directory of this process for the copies, made once.
const std::string& scratchDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/morvane-compact-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return directory;
}

bool scratchIsEmpty() {
  DIR* directory = opendir(scratchDirectory().c_str());
  if (!directory) return false;
  bool empty = true;
  while (const dirent* entry = readdir(directory))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") empty = false;
  closedir(directory);
  return empty;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile source(data, size);
  if (!source.ok()) return 0;
  const std::string destination = scratchDirectory() + "/copy.mdb";
  try {
    morvane::jet::CompactDatabase(connection(source.path()), connection(destination));
  } catch (const morvane::jet::Error&) {
    if (!scratchIsEmpty()) finding("a failed compaction left a file behind");
    return 0;
  }
  try {
    auto copy = morvane::jet::Database::open(destination);
    const auto faults = morvane::jet::checkDatabase(*copy);
    if (!faults.empty()) finding("the compacted copy has a fault: " + faults.front().message);
  } catch (const morvane::jet::Error& error) {
    finding(std::string("the compacted copy cannot be read: ") + error.what());
  }
  unlink(destination.c_str());
  return 0;
}
