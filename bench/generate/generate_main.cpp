// morvane-bench-generate: makes a large database from a Jet 4 or ACE
// fixture for
// the compaction benchmark (database_generator.h says how).

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

#include "database_generator.h"
#include "jet/error.h"

int main(int argc, char** argv) {
  CLI::App app{"Makes a large, bloated Jet 4 or ACE database from a fixture, for benchmarks.", "morvane-bench-generate"};
  morvane::bench::GeneratorOptions options;
  double megabytes = 10;
  app.add_option("fixture", options.fixture, "The Jet 4 or ACE database to start from (only read)")->required();
  app.add_option("destination", options.destination, "The database to make (must not exist)")->required();
  app.add_option("--table", options.table, "The table to grow")->required();
  app.add_option("--size-mb", megabytes, "The size to reach, in MB (2^20 bytes)")->check(CLI::Range(1.0, 2047.0));
  app.add_option("--seed", options.seed, "Seed of the synthetic values");
  app.add_option("--deleted", options.deletedShare, "Share of the new rows left deleted")->check(CLI::Range(0.0, 0.99));
  app.add_option("--dropped", options.droppedShare, "Share of the size in the dropped table")->check(CLI::Range(0.0, 0.99));
  app.add_option("--tables", options.tables, "Tables grown: the table and copies of it, each to an equal share")
      ->check(CLI::Range(1u, 1000u));
  const std::map<std::string, morvane::bench::LongValueSizes> sizes{
      {"typical", morvane::bench::LongValueSizes::Typical},
      {"large", morvane::bench::LongValueSizes::Large},
      {"huge", morvane::bench::LongValueSizes::Huge}};
  app.add_option("--long-values", options.longValues,
                 "typical: as in the fixtures; large: notes and photos chained over many pages; huge: large notes "
                 "and, in one row of twenty, a document of 4 to 64 MB")
      ->transform(CLI::CheckedTransformer(sizes, CLI::ignore_case))
      ->option_text("typical|large|huge");
  CLI11_PARSE(app, argc, argv);
  options.targetBytes = static_cast<std::uint64_t>(megabytes * (1 << 20));
  try {
    const auto made = morvane::bench::generateDatabase(options);
    std::cout << options.destination.string() << ": " << made.bytes << " bytes, table " << options.table << (options.tables > 1 ? " and its copies" : "")
              << ": " << made.liveRows << " rows, " << made.deletedRows << " deleted; dropped table " << made.droppedTable
              << ": " << made.droppedRows << " rows\n";
  } catch (const morvane::jet::Error& e) {
    std::cerr << "morvane-bench-generate: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
