/*
 * Parses a connection text into its data source and optional password. One scan from left to right
 * collects keys and values in a map, readValue() moving the shared position past each value; only
 * then are the provider, data source and password looked up. Malformed input ends in an
 * InvalidRequest error, so no partial result comes back.
 */
#include "compact/connection_text.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "jet/error.h"

namespace morvane::jet {

namespace {

constexpr std::string_view kProviders[] = {"microsoft.jet.oledb.4.0", "microsoft.ace.oledb.12.0"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Reads one value starting at `at` (just past the '='), leaving `at` on the
// ';' that ends it or at the end of the text.
std::string readValue(std::string_view text, std::size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  // A quote opens a quoted value only as the first character after spaces; later in an unquoted
  // value it is a plain character.
  if (at < text.size() && text[at] == '"') {
    std::string value;
    // Starts past the opening quote. For "a""b" it appends a, meets two quotes and appends one,
    // appends b, and stops just past the closing quote.
    for (++at;; ++at) {
      if (at >= text.size())
        throw Error(ErrorKind::InvalidRequest, "connection text: a quoted value has no closing quote");
      if (text[at] != '"') {
        value += text[at];
      } else if (at + 1 < text.size() && text[at + 1] == '"') {
        value += '"';
        ++at;
      } else {
        ++at;
        break;
      }
    }
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at < text.size() && text[at] != ';')
      throw Error(ErrorKind::InvalidRequest,
                  "connection text: unexpected text after the quoted value \"" + value + "\"");
    return value;
  }
  // find() gives npos when no ';' is left, which min() turns into the end of the text.
  const std::size_t end = std::min(text.find(';', at), text.size());
  std::string value(trim(text.substr(at, end - at)));
  at = end;
  return value;
}

}  // namespace

ConnectionText parseConnectionText(std::string_view text) {
  std::map<std::string, std::string> pairs;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t equals = text.find('=', at);
    const std::size_t semicolon = text.find(';', at);
    // A ';' before the next '=' means this piece has no '='. It is an error unless blank, so the
    // empty piece in "a=1;;b=2" is passed over.
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      const std::string_view rest =
          trim(text.substr(at, semicolon == std::string_view::npos ? text.size() - at : semicolon - at));
      if (!rest.empty())
        throw Error(ErrorKind::InvalidRequest,
                    "connection text: \"" + std::string(rest) + "\" is not of the form key=value");
      at = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
      continue;
    }
    const std::string key = lowered(trim(text.substr(at, equals - at)));
    if (key.empty()) throw Error(ErrorKind::InvalidRequest, "connection text: a value has no key");
    at = equals + 1;
    // A key given twice keeps its last value, as the assignment overwrites the first.
    pairs[key] = readValue(text, at);
    if (at < text.size()) ++at;  // the ';'
  }

  auto provider = pairs.find("provider");
  if (provider == pairs.end()) throw Error(ErrorKind::InvalidRequest, "connection text names no provider");
  if (std::find(std::begin(kProviders), std::end(kProviders), lowered(provider->second)) == std::end(kProviders))
    throw Error(ErrorKind::InvalidRequest, "unknown provider \"" + provider->second + "\"");
  ConnectionText result;
  auto source = pairs.find("data source");
  if (source == pairs.end() || source->second.empty())
    throw Error(ErrorKind::InvalidRequest, "connection text names no data source");
  result.dataSource = source->second;
  // A password key with an empty value gives a present but empty password, unlike a missing key.
  if (auto password = pairs.find("jet oledb:database password"); password != pairs.end())
    result.password = password->second;
  return result;
}

}  // namespace morvane::jet
