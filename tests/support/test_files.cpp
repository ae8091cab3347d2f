/*
 * Moves whole files to and from strings, in binary mode so that no newline translation alters the
 * bytes.
 */
#include "test_files.h"

#include <fstream>
#include <iterator>

namespace morvane::testing {

std::string fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace morvane::testing
