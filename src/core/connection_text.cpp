/*
 * Builds a Jet OLEDB connection string, sending path and password through the same quoting so that
 * a semicolon inside either stays part of its value.
 */
#include "connection_text.h"

namespace morvane::core {

std::string ConnectionValue(std::string_view value) {
  bool quote = value.find_first_of(";'\"") != std::string_view::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    // The value a"b comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ConnectionText(std::string_view path, std::string_view password) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ConnectionValue(path) +
         ";Jet OLEDB:Database Password=" + ConnectionValue(password) + ";";
}

}  // namespace morvane::core
