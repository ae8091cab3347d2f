/*
 * Finds the fixture databases through environment variables, read again on each call, and gives
 * tests private copies to change. A missing directory yields false or an empty list; fixtureFiles
 * turns that into an exception when fixtures are required. ScratchDir owns its directory from
 * mkdtemp until its destructor.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace morvane::testing {

fs::path fixturesDir() {
  // A variable set to an empty string counts as unset.
  if (const char* env = std::getenv("MORVANE_FIXTURES"); env && *env) return env;
  return MORVANE_DEFAULT_FIXTURES;
}

bool haveFixtures() {
  std::error_code ec;
  return fs::is_directory(fixturesDir(), ec);
}

bool fixturesRequired() {
  const char* required = std::getenv("MORVANE_FIXTURES_REQUIRED");
  return required && *required;
}

std::vector<fs::path> fixtureFiles(const std::string& subdir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(fixturesDir() / subdir, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (files.empty() && fixturesRequired())
    throw std::runtime_error("no fixtures under " + (fixturesDir() / subdir).string() +
                             ", and MORVANE_FIXTURES_REQUIRED is set");
  std::sort(files.begin(), files.end());
  return files;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer.
  std::string pattern = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only files and directories behind; make them
  // removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::copyIn(const fs::path& source, const std::string& name) const {
  fs::path target = path_ / (name.empty() ? source.filename() : fs::path(name));
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  // copy_file carries over the source's permissions, so a read-only fixture would give a read-only
  // copy.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  return target;
}

}  // namespace morvane::testing
