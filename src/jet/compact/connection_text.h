#ifndef MORVANE_JET_CONNECTION_TEXT_H
#define MORVANE_JET_CONNECTION_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace morvane::jet {

// What the engine reads of a connection text such as
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source="C:\a;b.mdb";Jet OLEDB:Database Password=x;
struct ConnectionText {
  std::string dataSource;                // the database file
  std::optional<std::string> password;   // absent when the text names none
};

// Requires: nothing.
// Promises: the data source and password of `text`, or Error when the text is
// malformed (a pair without '=', an unterminated quoted value), when its
// provider is missing or not the Jet engine ("Microsoft.Jet.OLEDB.4.0", or
// "Microsoft.ACE.OLEDB.12.0" taken as the same engine), or when it names no
// data source. Pairs are separated by ';'. Keys ignore case and surrounding
// spaces; a value is trimmed of surrounding spaces unless it is enclosed in
// double quotes, inside which ';' is plain text and a doubled quote stands
// for one. Keys the engine does not use are ignored.
ConnectionText parseConnectionText(std::string_view text);

}  // namespace morvane::jet

#endif
