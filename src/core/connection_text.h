#ifndef MORVANE_CORE_CONNECTION_TEXT_H
#define MORVANE_CORE_CONNECTION_TEXT_H

#include <string>
#include <string_view>

namespace morvane::core {

// The connection text that names a database to the compaction service:
// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<path>;Jet OLEDB:Database Password=<password>;"
// Each value goes in unchanged unless it holds a semicolon, an apostrophe or a
// double quotation mark, or begins or ends with a space; then it goes in
// enclosed in double quotation marks, each double quotation mark inside
// doubled, so that it stays one value.
std::string ConnectionText(std::string_view path, std::string_view password);

// One value of a connection text, quoted by the rule above.
std::string ConnectionValue(std::string_view value);

}  // namespace morvane::core

#endif
