// morvane-cli dump FILE [--table T] [--format json|csv] [--system]
// [--password P]: every row of every table, each value rendered exactly.
// The output format is fixed in docs/dump-format.md. Rows are printed as
// they are read, so that memory does not grow with a table (nor with an OLE
// or memo value: a large one is written out as it is read): every table's
// definition and page map are read before the first byte is printed (a
// damaged catalog or a file cut short prints nothing but the error line),
// and a row that cannot be read later ends the output after the rows
// before it, unfinished.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "recovery.h"
#include "jet/database.h"
#include "json_text.h"
#include "jet/value_text.h"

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
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    AppendJsonString(out, *text);
  } else if (jet::isJsonString(value)) {
    // Any other value's text is ASCII that JSON writes as it is.
    out += '"';
    jet::appendValueText(out, value);
    out += '"';
  } else {
    jet::appendValueText(out, value);
  }
}

// Promises: true for a character for which CSV quotes the field holding it.
bool quotedInCsv(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Promises: `text` appended with its quotes doubled.
void appendCsvQuotedPart(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
}

// Requires: `out` ends with a text field, which begins at `start`.
// Promises: that field quoted when CSV needs it to be (empty, or holding a
// comma, a quote or a line break), its quotes doubled.
void quoteCsvText(std::string& out, std::size_t start) {
  const auto field = out.begin() + static_cast<std::ptrdiff_t>(start);
  if (field != out.end() && std::none_of(field, out.end(), quotedInCsv)) return;
  const std::string text = out.substr(start);
  out.resize(start);
  out += '"';
  appendCsvQuotedPart(out, text);
  out += '"';
}

void appendCsvValue(std::string& out, const jet::Value& value) {
  const std::size_t start = out.size();
  jet::appendValueText(out, value);
  // No other value's text holds a character CSV quotes for.
  if (std::holds_alternative<std::string>(value)) quoteCsvText(out, start);
}

// Text written to a stream in pieces of about kChunk bytes: a row is
// appended whole, then handed on once enough has gathered.
class ChunkedOutput {
 public:
  // Requires: `stream` open for writing and outliving this.
  explicit ChunkedOutput(std::FILE* stream) : stream_(stream) { text_.reserve(2 * kChunk); }
  ChunkedOutput(const ChunkedOutput&) = delete;
  ChunkedOutput& operator=(const ChunkedOutput&) = delete;

  // The text not yet written, to append to.
  std::string& text() { return text_; }
  // Promises: the text gathered is written once it reaches kChunk bytes
  // (or always, when `all`); std::runtime_error when the stream refuses it.
  void write(bool all = false) {
    if (text_.empty() || (!all && text_.size() < kChunk)) return;
    if (std::fwrite(text_.data(), 1, text_.size(), stream_) != text_.size())
      throw std::runtime_error("the output cannot be written");
    text_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::FILE* stream_;
  std::string text_;
};

// OLE and memo values of this size or more are written out as they are
// read, not held whole: a document stored in a row can be many megabytes,
// and its text twice that. Such a value is read through before its row is
// written (a damaged one ends the output before the row, as any other
// does), then read again as it is written.
constexpr std::uint32_t kStreamedFrom = 64 * 1024;

// Promises: the current row's OLE value of `column`, streamed, appended to
// `output` as its hex text, written out as it gathers.
void appendStreamedHex(ChunkedOutput& output, jet::RowCursor& rows, std::size_t column) {
  rows.longValueParts(column, [&output](jet::ByteView part) {
    output.text() += jet::hexText(part);
    output.write();
  });
}

// Promises: the current row's memo text of `column`, streamed, appended to
// `output` as a JSON string, written out as it gathers.
void appendStreamedJsonText(ChunkedOutput& output, jet::RowCursor& rows, std::size_t column) {
  output.text() += '"';
  rows.memoTextParts(column, [&output](std::string_view part) {
    AppendJsonStringPart(output.text(), part);
    output.write();
  });
  output.text() += '"';
}

// Promises: the current row's memo text of `column`, streamed, appended to
// `output` as a CSV field, quoted as quoteCsvText quotes it (the text is
// read once more first, to know whether it must be), written out as it
// gathers.
void appendStreamedCsvText(ChunkedOutput& output, jet::RowCursor& rows, std::size_t column) {
  // Parts are never empty: an empty text gives none, and is quoted.
  bool anyPart = false, special = false;
  rows.memoTextParts(column, [&](std::string_view part) {
    anyPart = true;
    special = special || std::any_of(part.begin(), part.end(), quotedInCsv);
  });
  const bool quoted = special || !anyPart;
  if (quoted) output.text() += '"';
  rows.memoTextParts(column, [&](std::string_view part) {
    if (quoted)
      appendCsvQuotedPart(output.text(), part);
    else
      output.text() += part;
    output.write();
  });
  if (quoted) output.text() += '"';
}

bool isMemo(const jet::TableDefinition& definition, std::size_t column) {
  return definition.columns()[column].type() == jet::ColumnType::Memo;
}

// The values of the current row, and which of them are streamed.
struct RowValues {
  std::vector<jet::Value> values;
  std::vector<std::size_t> streamed;

  void read(jet::RowCursor& rows) { rows.values(values, kStreamedFrom, streamed); }
  bool isStreamed(std::size_t column) const {
    return std::find(streamed.begin(), streamed.end(), column) != streamed.end();
  }
};

void writeJsonTable(ChunkedOutput& output, const std::string& name, const jet::TableDefinition& definition,
                    jet::RowCursor& rows) {
  std::string& out = output.text();
  out += "{\"name\":";
  AppendJsonString(out, name);
  out += ",\"columns\":[";
  bool first = true;
  for (const auto& column : definition.columns()) {
    if (!first) out += ',';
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
  RowValues row;
  while (rows.next()) {
    row.read(rows);
    out += first ? "\n  [" : ",\n  [";
    first = false;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += ',';
      if (row.isStreamed(i) && isMemo(definition, i)) {
        appendStreamedJsonText(output, rows, i);
      } else if (row.isStreamed(i)) {
        out += '"';
        appendStreamedHex(output, rows, i);
        out += '"';
      } else {
        appendJsonValue(out, row.values[i]);
      }
    }
    out += "]";
    output.write();
  }
  out += "]}";
}

void writeCsvTable(ChunkedOutput& output, const jet::TableDefinition& definition, jet::RowCursor& rows) {
  std::string& out = output.text();
  bool first = true;
  for (const auto& column : definition.columns()) {
    if (!first) out += ',';
    first = false;
    const std::size_t start = out.size();
    out += column.name;
    quoteCsvText(out, start);
  }
  out += '\n';
  RowValues row;
  while (rows.next()) {
    row.read(rows);
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += ',';
      // Hex holds no character CSV quotes for.
      if (row.isStreamed(i) && isMemo(definition, i))
        appendStreamedCsvText(output, rows, i);
      else if (row.isStreamed(i))
        appendStreamedHex(output, rows, i);
      else
        appendCsvValue(out, row.values[i]);
    }
    out += '\n';
    output.write();
  }
}

// Promises: the dump written through `output`, or an exception after the
// rows before the one that failed were appended to it, each whole.
void Dump(const DumpOptions& options, ChunkedOutput& output) {
  auto database = jet::Database::open(options.file, options.password);
  std::vector<const jet::CatalogEntry*> tables;
  if (options.table.empty()) {
    tables = database->tables(options.system);
  } else {
    const jet::CatalogEntry* table = database->catalog().findTable(options.table);
    if (!table) throw jet::Error(jet::ErrorKind::InvalidRequest, "no table named '" + options.table + "'");
    tables.push_back(table);
  }
  // Each table's definition and page map are read before anything is
  // printed: what makes a whole table unreadable is refused with no output.
  for (const jet::CatalogEntry* table : tables) database->rows(database->definition(*table));
  const bool json = options.format == "json";
  std::string& out = output.text();
  if (json) out += std::string("{\"format\":\"") + database->describe().format + "\",\"tables\":[";
  bool first = true;
  for (const jet::CatalogEntry* table : tables) {
    const jet::TableDefinition& definition = database->definition(*table);
    auto rows = database->rows(definition);
    try {
      if (json) {
        out += first ? "\n " : ",\n ";
        writeJsonTable(output, table->name, definition, *rows);
      } else if (options.table.empty()) {
        out += "== " + table->name + " ==\n";
        writeCsvTable(output, definition, *rows);
        out += '\n';
      } else {
        writeCsvTable(output, definition, *rows);
      }
    } catch (const jet::Error& error) {
      throw jet::Error(error.kind(),
                       "table '" + table->name + "', row " + std::to_string(rows->position().row) + " of page " +
                           std::to_string(rows->position().page) + ": " + error.what());
    }
    first = false;
  }
  if (json) out += "\n]}\n";
  output.write(true);
}

int RunDump(const DumpOptions& options) {
  ChunkedOutput output(stdout);
  try {
    Dump(options, output);
  } catch (const std::exception& error) {
    // The rows before the failure are printed, each whole, and the document
    // left unfinished, which the exit status says.
    try {
      output.write(true);
    } catch (const std::exception&) {
      // the error below is the one to tell
    }
    std::fflush(stdout);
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
