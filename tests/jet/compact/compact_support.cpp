#include "compact_support.h"

#include <fstream>
#include <iterator>

#include "core/connection_text.h"
#include "jet_engine.h"

namespace morvane::jet::testing {

std::string connection(const std::filesystem::path& path, const std::optional<std::string>& password) {
  return core::ConnectionText(path.string(), password.value_or(""));
}

std::optional<std::string> fixturePassword(const std::filesystem::path& path) {
  if (path.filename() == "mr-V2003-with-password.mdb") return "password";
  return std::nullopt;
}

Bytes fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void compact(const std::filesystem::path& source, const std::filesystem::path& destination,
             const std::optional<std::string>& password) {
  CompactDatabase(connection(source, password), connection(destination, password));
}

}  // namespace morvane::jet::testing
