// morvane-cli info FILE [--password P]: what a Jet database is and holds:
// format, page size and count, every table with its row count, and how much
// a compaction could give back (the pages nothing in the catalog reaches).

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "recovery.h"
#include "jet/database.h"
#include "jet/page_ownership.h"
#include "reclaimable_space.h"

namespace morvane::cli {
namespace {

struct InfoOptions {
  std::string file;
  // Stays without a value when --password is not given, which differs from an empty password.
  std::optional<std::string> password;
};

// Gathers the whole description in a string, so that an exception halfway leaves nothing printed
// but the error line.
std::string Info(const InfoOptions& options) {
  auto database = jet::Database::open(options.file, options.password);
  const jet::Database::Description description = database->describe();
  std::string out;
  out += "format: " + description.format + "\n";
  out += "page size: " + std::to_string(database->pageSize()) + "\n";
  out += "pages: " + std::to_string(database->pageCount()) + "\n";
  out += "code page: " + std::to_string(description.codePage) + "\n";
  out += "sort order: " + std::to_string(description.sortOrder) + "\n";
  out += std::string("password: ") + (description.hasPassword ? "yes" : "no") + "\n";
  out += std::string("encoded: ") + (description.encoded ? "yes" : "no") + "\n";
  // Printed only when the description holds an encryption, so a reader of this output cannot count
  // on the line being there.
  if (description.encryption) out += "encryption: " + *description.encryption + "\n";
  out += "tables:\n";
  // Built once and used twice: for each table's live rows, and for the reclaimable space at the
  // end.
  const jet::PageOwnership ownership = jet::PageOwnership::build(*database);
  // Asks for the system tables too, which are marked as such in their lines.
  for (const jet::CatalogEntry* table : database->tables(true)) {
    const jet::TableDefinition& definition = database->definition(*table);
    // Rows are looked up by the page of the table's definition, so no row is read through a cursor
    // here.
    out += "  " + table->name + ": " + std::to_string(ownership.liveRows(definition.page())) + " rows" +
           (table->isSystem() ? " (system)" : "") + "\n";
  }
  const ReclaimableSpace reclaimable = EstimateReclaimableSpace(*database, ownership);
  out += "reclaimable pages: " + std::to_string(reclaimable.pages) + "\n";
  out += "reclaimable bytes: " + std::to_string(reclaimable.bytes) + "\n";
  return out;
}

int RunInfo(const InfoOptions& options) {
  try {
    const std::string out = Info(options);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli info: %s: %s\n", options.file.c_str(), error.what());
    return 1;
  }
  // Text still in the buffer may fail to be written at this point, on a full disk for instance, so
  // the flush decides the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void addInfoCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Describe a Jet database: format, pages, tables, reclaimable space.");
  command->add_option("file", options->file, "The database")->required();
  command->add_option("--password", options->password, "The database password");
  // The callback runs during parsing, after this function has returned. It therefore shares
  // ownership of the options, while `exitStatus` is a reference that the caller must keep alive
  // until then.
  command->callback([options, &exitStatus] {
    // When RestoreIfInterrupted returns false the database is not opened, and the status is 1.
    exitStatus = RestoreIfInterrupted(options->file, "info") ? RunInfo(*options) : 1;
  });
}

}  // namespace morvane::cli
