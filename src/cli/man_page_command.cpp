// morvane-cli help-man (hidden): the manual page, in roff, written from the
// same CLI11 definitions that parse the command line, so that the two cannot
// disagree. docs/morvane-cli.1 is its output, kept in step by a test:
//   morvane-cli help-man > docs/morvane-cli.1

#include <cctype>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace morvane::cli {
namespace {

// `text` safe as roff: backslashes written as \e, a leading "." or "'"
// (which would start a request) guarded with \&.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsPositional(const CLI::Option* option) { return !option->nonpositional(); }

bool TakesMany(const CLI::Option* option) { return option->get_items_expected_max() > 1; }

// "--mask MASK" for an option taking a value, "--json" for a flag.
std::string OptionUsage(const CLI::Option* option) {
  std::string usage = "\\fB" + Roff(option->get_name(false, true)) + "\\fR";
  if (option->get_items_expected_max() > 0) {
    std::string placeholder = option->get_name();
    placeholder.erase(0, placeholder.find_first_not_of('-'));
    usage += " \\fI" + Roff(Upper(placeholder)) + "\\fR";
  }
  return usage;
}

std::string PositionalUsage(const CLI::Option* option) {
  std::string usage = "\\fI" + Upper(option->get_name(true)) + "\\fR" + (TakesMany(option) ? "..." : "");
  return option->get_required() ? usage : "[" + usage + "]";
}

std::string CommandSection(const CLI::App& command) {
  std::string out = ".SS \"" + command.get_name();
  for (const CLI::Option* option : command.get_options(IsPositional)) out += " " + PositionalUsage(option);
  out += "\"\n" + Roff(command.get_description()) + "\n";
  for (const CLI::Option* option : command.get_options(IsPositional))
    out += ".TP\n\\fI" + Upper(option->get_name(true)) + "\\fR\n" + Roff(option->get_description()) + "\n";
  for (const CLI::Option* option : command.get_options([](const CLI::Option* o) { return o->nonpositional(); }))
    out += ".TP\n" + OptionUsage(option) + "\n" + Roff(option->get_description()) + "\n";
  if (!command.get_footer().empty()) out += ".PP\n" + Roff(command.get_footer()) + "\n";
  return out;
}

std::string ManPage(const CLI::App& app) {
  const std::string name = app.get_name();
  std::string out = ".TH " + Upper(name) + " 1 \"\" \"" + name + " " MORVANE_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\n" + name + " \\- " + Roff(app.get_description()) + "\n";
  out += ".SH SYNOPSIS\n.B " + name + "\n.I command\n[\\fIoptions\\fR] [\\fIarguments\\fR]\n";
  out += ".br\n.B " + name + "\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  out += ".SH COMMANDS\n";
  for (const CLI::App* command : app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); }))
    out += CommandSection(*command);
  out += ".SH EXIT STATUS\n"
         "0 when the command did all it was asked, 1 when it failed for any file, "
         "2 for a usage error (an unknown option, a missing argument, a value out of range).\n";
  out += ".SH FILES\n"
         "Compaction writes its copy in a private folder (mode 0700) inside \\fB$TMPDIR\\fR (else \\fI/tmp\\fR), "
         "then keeps the database's original in \\fI.NAME.morvane\\-journal\\fR beside it while the copy is "
         "written over it (see \\fBrecover\\fR).\n";
  return out;
}

}  // namespace

void addManPageCommand(CLI::App& app, int& exitStatus) {
  CLI::App* command = app.add_subcommand("help-man", "Write the manual page in roff on standard output.");
  command->group("");  // hidden from --help
  command->callback([&app, &exitStatus] {
    const std::string page = ManPage(app);
    std::fputs(page.c_str(), stdout);
    exitStatus = std::fflush(stdout) == 0 ? 0 : 1;
  });
}

}  // namespace morvane::cli
