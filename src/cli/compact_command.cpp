// morvane-cli compact SOURCE --output DESTINATION [--password P]: writes a
// compacted copy of a Jet database through the engine, leaving the source as
// it is. The error goes to standard error with exit status 1.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "jet_engine.h"

namespace morvane::cli {
namespace {

struct CompactOptions {
  std::string source;
  std::optional<std::string> output;
  std::optional<std::string> password;
};

// A connection text naming `path`, each value quoted with its quotes doubled.
std::string connectionText(const std::string& path, const std::optional<std::string>& password) {
  auto quoted = [](const std::string& value) {
    std::string result = "\"";
    for (char c : value) result += c == '"' ? std::string("\"\"") : std::string(1, c);
    return result + "\"";
  };
  std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + quoted(path) + ";";
  if (password) text += "Jet OLEDB:Database Password=" + quoted(*password) + ";";
  return text;
}

int RunCompact(const CompactOptions& options) {
  if (!options.output) {
    std::fprintf(stderr, "morvane-cli compact: in-place compaction is not available yet\n");
    return 2;
  }
  try {
    jet::CompactDatabase(connectionText(options.source, options.password),
                         connectionText(*options.output, options.password));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli compact: %s: %s\n", options.source.c_str(), error.what());
    return 1;
  }
  return 0;
}

}  // namespace

void addCompactCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<CompactOptions>();
  CLI::App* command = app.add_subcommand("compact", "Write a compacted copy of a Jet database.");
  command->add_option("source", options->source, "The database")->required();
  command->add_option("--output", options->output, "The compacted copy, a file that does not exist yet");
  command->add_option("--password", options->password, "The database password (the copy keeps it)");
  command->callback([options, &exitStatus] { exitStatus = RunCompact(*options); });
}

}  // namespace morvane::cli
