// morvane-cli dump FILE [--table T] [--format json|csv] [--system]
// [--password P]: every row of every table, each value rendered exactly.
// The output format is fixed in docs/dump-format.md; the whole output is
// built before any of it is printed, so a failure prints nothing but the
// error line.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "recovery.h"
#include "database.h"
#include "json_text.h"
#include "value_text.h"

namespace morvane::cli {
namespace {

struct DumpOptions {
  std::string file;
  std::string table;
  std::string format = "json";
  bool system = false;
  std::optional<std::string> password;
};

void appendJsonValue(std::string& out, const jet::Value& value) {
  if (jet::isNull(value)) {
    out += "null";
  } else if (jet::isJsonString(value)) {
    AppendJsonString(out, jet::valueText(value));
  } else {
    out += jet::valueText(value);
  }
}

void appendCsvField(std::string& out, const std::string& text, bool isText) {
  const bool quote = (isText && text.empty()) || text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendJsonTable(std::string& out, const std::string& name, const jet::TableDefinition& definition,
                     jet::RowCursor& rows) {
  out += "{\"name\":";
  AppendJsonString(out, name);
  out += ",\"columns\":[";
  bool first = true;
  for (const auto& column : definition.columns()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"name\":";
    AppendJsonString(out, column.name);
    out += ",\"type\":";
    AppendJsonString(out, jet::columnTypeName(column.valueTypeCode()));
    if (column.isAutoNumber()) out += ",\"autonumber\":true";
    if (column.isCalculated()) out += ",\"calculated\":true";
    out += "}";
  }
  out += "],\n \"rows\":[";
  first = true;
  while (rows.next()) {
    out += first ? "\n  [" : ",\n  [";
    first = false;
    bool firstValue = true;
    for (const auto& value : rows.values()) {
      out += firstValue ? "" : ",";
      firstValue = false;
      appendJsonValue(out, value);
    }
    out += "]";
  }
  out += "]}";
}

void appendCsvTable(std::string& out, const jet::TableDefinition& definition, jet::RowCursor& rows) {
  bool first = true;
  for (const auto& column : definition.columns()) {
    out += first ? "" : ",";
    first = false;
    appendCsvField(out, column.name, true);
  }
  out += '\n';
  while (rows.next()) {
    first = true;
    for (const auto& value : rows.values()) {
      out += first ? "" : ",";
      first = false;
      appendCsvField(out, jet::valueText(value), std::holds_alternative<std::string>(value));
    }
    out += '\n';
  }
}

std::string Dump(const DumpOptions& options) {
  auto database = jet::Database::open(options.file, options.password);
  std::vector<const jet::CatalogEntry*> tables;
  if (options.table.empty()) {
    tables = database->tables(options.system);
  } else {
    const jet::CatalogEntry* table = database->catalog().findTable(options.table);
    if (!table) throw jet::Error("no table named '" + options.table + "'");
    tables.push_back(table);
  }
  const bool json = options.format == "json";
  std::string out;
  if (json) out += std::string("{\"format\":\"") + database->format().name + "\",\"tables\":[";
  bool first = true;
  for (const jet::CatalogEntry* table : tables) {
    const jet::TableDefinition& definition = database->definition(*table);
    auto rows = database->rows(definition);
    try {
      if (json) {
        out += first ? "\n " : ",\n ";
        appendJsonTable(out, table->name, definition, *rows);
      } else if (options.table.empty()) {
        out += "== " + table->name + " ==\n";
        appendCsvTable(out, definition, *rows);
        out += '\n';
      } else {
        appendCsvTable(out, definition, *rows);
      }
    } catch (const jet::Error& error) {
      throw jet::Error("table '" + table->name + "', row " + std::to_string(rows->position().row) + " of page " +
                       std::to_string(rows->position().page) + ": " + error.what());
    }
    first = false;
  }
  if (json) out += "\n]}\n";
  return out;
}

int RunDump(const DumpOptions& options) {
  try {
    const std::string out = Dump(options);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli dump: %s: %s\n", options.file.c_str(), error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void addDumpCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand("dump", "Print every row of a Jet or ACE database's tables (docs/dump-format.md).");
  command->add_option("file", options->file, "The database")->required();
  command->add_option("--table", options->table, "Only this table");
  command->add_option("--format", options->format, "json (default) or csv")
      ->check(CLI::IsMember({"json", "csv"}));
  command->add_flag("--system", options->system, "Include the system tables");
  command->add_option("--password", options->password, "The database password");
  command->callback([options, &exitStatus] {
    exitStatus = RestoreIfInterrupted(options->file, "dump") ? RunDump(*options) : 1;
  });
}

}  // namespace morvane::cli
