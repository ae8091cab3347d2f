#ifndef MORVANE_TESTS_SUPPORT_FIXTURES_H
#define MORVANE_TESTS_SUPPORT_FIXTURES_H

// Access-made databases for the tests. They are read in place and never
// written: a test that changes a database works on a copy in a ScratchDir.

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::testing {

// The fixtures directory: $MORVANE_FIXTURES, else the configured default.
std::filesystem::path fixturesDir();

// True when the fixtures directory exists. Tests that need it skip with a
// message naming the directory when it does not, unless fixturesRequired.
bool haveFixtures();

// True when $MORVANE_FIXTURES_REQUIRED is set (CI sets it): a test that
// needs the fixtures then fails without them, so that a run that could not
// see them never passes for one that tested them.
bool fixturesRequired();

// Every fixture file under `subdir` ("jet3", "jet4", "ace", "real"), sorted by
// name; std::runtime_error when fixturesRequired and there is none.
std::vector<std::filesystem::path> fixtureFiles(const std::string& subdir);

// A fresh temporary directory, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Copies `source` into this directory (under `name`, or its own name) and
  // returns the copy's path. The copy is writable by its owner.
  std::filesystem::path copyIn(const std::filesystem::path& source,
                               const std::string& name = {}) const;

 private:
  std::filesystem::path path_;
};

}  // namespace morvane::testing

#define MORVANE_REQUIRE_FIXTURES()                                                  \
  do {                                                                              \
    if (!::morvane::testing::haveFixtures()) {                                      \
      if (::morvane::testing::fixturesRequired())                                   \
        FAIL() << "no fixtures at " << ::morvane::testing::fixturesDir()            \
               << ", and MORVANE_FIXTURES_REQUIRED is set";                         \
      GTEST_SKIP() << "no fixtures at " << ::morvane::testing::fixturesDir()        \
                   << " (set MORVANE_FIXTURES)";                                    \
    }                                                                               \
  } while (0)

#endif
