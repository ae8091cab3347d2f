#ifndef MORVANE_TESTS_SUPPORT_TEST_FILES_H
#define MORVANE_TESTS_SUPPORT_TEST_FILES_H

#include <filesystem>
#include <string>

namespace morvane::testing {

// Requires nothing. Promises every byte of the file ("" when it cannot be read).
std::string fileContents(const std::filesystem::path& path);

// Requires a writable place. Promises the file holds exactly `bytes`.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace morvane::testing

#endif
