#include "compact_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "compact/page_rewriter.h"
#include "core/connection_text.h"
#include "database_generator.h"
#include "fixtures.h"
#include "jet/database.h"
#include "jet/jet_engine.h"

namespace morvane::jet::testing {

std::string connection(const std::filesystem::path& path, const std::optional<std::string>& password) {
  return core::ConnectionText(path.string(), password.value_or(""));
}

// Only the file name is compared, so a copy in another directory still gets its password as long
// as it keeps the name.
std::optional<std::string> fixturePassword(const std::filesystem::path& path) {
  if (path.filename() == "mr-V2003-with-password.mdb") return "password";
  return std::nullopt;
}

void forEachPlannedFixture(const std::function<void(const std::filesystem::path&, const std::optional<std::string>&,
                                                    Database&, const CompactionPlan&)>& visit) {
  for (const std::string subdir : {"jet3", "jet4", "ace", "real"}) {
    for (const std::filesystem::path& path : morvane::testing::fixtureFiles(subdir)) {
      const std::optional<std::string> password = fixturePassword(path);
      std::unique_ptr<Database> source;
      std::optional<CompactionPlan> plan;
      try {
        source = Database::open(path, password, Database::Opening::WhatIsThere);
        plan.emplace(CompactionPlan::build(*source));
      } catch (const Error&) {
        continue;
      }
      visit(path, password, *source, *plan);
    }
  }
}

void forEachPlannedFixtureTable(
    const std::function<void(const std::filesystem::path&, const std::optional<std::string>&, Database&,
                             const CompactionPlan&, const TableDefinition&)>& visit) {
  forEachPlannedFixture([&](const std::filesystem::path& path, const std::optional<std::string>& password,
                            Database& source, const CompactionPlan& plan) {
    SCOPED_TRACE(path.filename().string());
    for (const CatalogEntry* table : plan.tables()) {
      SCOPED_TRACE(table->name);
      visit(path, password, source, plan, source.definition(*table));
    }
  });
}

void generateNarrowTable(const std::filesystem::path& destination, std::uint64_t bytes, unsigned tables) {
  morvane::bench::GeneratorOptions options;
  options.fixture = morvane::testing::fixturesDir() / "jet4" / "jk-indexTestV2003.mdb";
  options.table = "Table1";
  options.destination = destination;
  options.targetBytes = bytes;
  options.seed = 3;
  options.tables = tables;
  morvane::bench::generateDatabase(options);
}

SourceBeside sourceBeside(const Database& source, const std::filesystem::path& path,
                          const std::optional<std::string>& password, unsigned threads) {
  return {openingsOf(source, path, password), threads, nullptr};
}

ExpectedCopy expectedCopy(Database& source, const CompactionPlan& plan) {
  ExpectedCopy expected;
  PageRewriter rewriter(source, plan, expected);
  PageNumber next = plan.plannedPageCount();
  const PageSink discard = [](PageNumber, Bytes) {};
  for (const CatalogEntry* table : plan.tables()) {
    const TableDefinition& definition = source.definition(*table);
    rewriter.rewriteTableData(definition, discard, [&] { return next++; });
    for (std::size_t i = 0; i < definition.realIndexes().size(); ++i)
      rewriter.rebuildIndex(definition, i, next, discard);
  }
  return expected;
}

// Reads the stream buffer directly, so no whitespace is skipped. A file that can't be opened gives
// empty bytes, not an error.
Bytes fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CompactionReport compact(const std::filesystem::path& source, const std::filesystem::path& destination,
                         const std::optional<std::string>& password) {
  return CompactDatabase(connection(source, password), connection(destination, password));
}

std::pair<int, std::string> runCommand(const std::string& command) {
  // The pointer closes the pipe if appending to the output throws. On the normal path release()
  // gives it up first, so pclose runs once and its status can be returned; 0 there means a normal
  // exit with code 0.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return {-1, "cannot run " + command};
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
  const int status = ::pclose(pipe.release());
  return {status, output};
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

std::unique_ptr<PageFile> pageFileOf(const Format& format, const std::map<PageNumber, Bytes>& pages, PageNumber end,
                                     const std::filesystem::path& path) {
  {
    // A page's position follows from the pages written before it, so each given page must be
    // exactly one page long. The end is exclusive: with end 3 and only page 1 given, the file is a
    // zero page, page 1 and a zero page. The block closes the stream before the file is opened for
    // reading.
    std::ofstream out(path, std::ios::binary);
    const Bytes empty(format.pageSize, 0);
    for (PageNumber number = 0; number < end; ++number) {
      auto found = pages.find(number);
      const Bytes& page = found == pages.end() ? empty : found->second;
      out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    }
  }
  auto file = PageFile::open(path);
  file->configure(format.pageSize, nullptr);
  return file;
}

bool leafHadRoom(const Format& format, ByteView page, const IndexPageEntry& next) {
  std::vector<IndexPageEntry> held = readIndexPage(format, page);
  held.push_back(next);
  // The prefix starts as the whole first entry and can only shrink, as each entry is compared with
  // the first. The list is never empty, because the next entry was just added.
  std::size_t prefix = held.front().bytes.size();
  std::size_t whole = 0;
  for (const IndexPageEntry& entry : held) {
    std::size_t shared = 0;
    while (shared < std::min(prefix, entry.bytes.size()) && entry.bytes[shared] == held.front().bytes[shared])
      ++shared;
    prefix = shared;
    whole += entry.bytes.size();
  }
  // Entries share the space behind the entry mask. The first is stored whole and the others
  // without the prefix: four entries of 10 bytes sharing 4 take 40 - 3 * 4 = 28 bytes. An exact
  // fit counts as room.
  const std::size_t capacity = format.pageSize - (format.indexEntryMaskOffset + format.indexEntryMaskSize);
  return whole - (held.size() - 1) * prefix <= capacity;
}

std::pair<int, std::string> compareReaders(const std::filesystem::path& path) {
  return runCommand(std::string(MORVANE_PYTHON) + " " +
             shellQuoted(std::string(MORVANE_TEST_SOURCE_DIR) + "/tests/tools/compare_readers.py") + " --cli " +
             shellQuoted(MORVANE_CLI) + " " + shellQuoted(path.string()));
}

// Only an Error becomes text; another kind of exception passes through and fails the calling test.
// A database that does open is closed at once.
std::string openError(const std::filesystem::path& path, const std::optional<std::string>& password) {
  try {
    Database::open(path, password);
  } catch (const Error& error) {
    return error.what();
  }
  return "opened";
}

// An empty password is still passed, as a pair of quotes, so the option always has its argument.
std::pair<int, std::string> mdbReaderDump(const std::filesystem::path& path, const std::string& password) {
  return runCommand("node " + shellQuoted(std::string(MORVANE_TEST_SOURCE_DIR) + "/tests/tools/mdb-reader/dump.mjs") +
                    " " + shellQuoted(path.string()) + " --password " + shellQuoted(password));
}

}  // namespace morvane::jet::testing
