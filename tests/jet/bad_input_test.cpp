// Input that is not a readable Jet database: a clear error, never a crash.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fixtures.h"
#include "jet_test_support.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string openError(const std::filesystem::path& path) {
  try {
    Database::open(path);
  } catch (const Error& error) {
    return error.what();
  }
  return "(opened)";
}

TEST(BadInput, NotJetIsUnrecognized) {
  ScratchDir scratch;
  std::mt19937 random(7);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // A page of zeros with the Jet name but a format byte of 2 is ACE.
  std::string ace(4096, '\0');
  ace.replace(4, 15, "Standard Jet DB");
  ace[0x14] = 2;
  const std::pair<const char*, std::string> cases[] = {
      {"empty.mdb", ""},
      {"ten.mdb", "0123456789"},
      {"noise.mdb", noise},
      {"text.mdb", std::string(5000, 'x')},
      {"ace.mdb", ace},
  };
  for (const auto& [name, bytes] : cases) {
    write(scratch.path() / name, bytes);
    EXPECT_EQ(openError(scratch.path() / name), kUnrecognizedFormat) << name;
  }
}

TEST(BadInput, JetHeaderOverSomethingElseIsUnrecognized) {
  MORVANE_REQUIRE_FIXTURES();
  // A real Jet header whose page 2 is not a catalog.
  ScratchDir scratch;
  std::ifstream in(fixturesDir() / "jet4/jk-testV2000.mdb", std::ios::binary);
  std::string header(4096, '\0');
  in.read(header.data(), 4096);
  write(scratch.path() / "fake.mdb", header + std::string(3 * 4096, '\x01'));
  EXPECT_EQ(openError(scratch.path() / "fake.mdb"), kUnrecognizedFormat);
}

TEST(BadInput, EveryAceFixtureIsUnrecognized) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : morvane::testing::fixtureFiles("ace"))
    EXPECT_EQ(openError(path), kUnrecognizedFormat) << path.filename();
}

TEST(BadInput, MissingFileIsAClearError) {
  ScratchDir scratch;
  EXPECT_NE(openError(scratch.path() / "absent.mdb").find("cannot open"), std::string::npos);
}

// Truncated copies of every Jet fixture, cut inside a page or at a page
// boundary before pages in use, are refused: a cut file never reads as a
// smaller database.
TEST(BadInput, TruncatedCopiesAreRefused) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : testing::jetFixtures()) {
    const auto size = std::filesystem::file_size(path);
    const std::uint64_t pageSize = path.parent_path().filename() == "jet4" ? 4096 : 2048;
    for (std::uint64_t keep : {std::uint64_t{100}, std::uint64_t{3000}, size / 2 / pageSize * pageSize,
                               size / 2 + 1, size - 1}) {
      ScratchDir scratch;
      const auto copy = scratch.copyIn(path);
      std::filesystem::resize_file(copy, keep);
      EXPECT_THROW(
          {
            auto database = testing::openFixture(copy);
            testing::everyTable(*database);
          },
          Error)
          << path.filename() << " cut at " << keep;
    }
  }
}

}  // namespace
}  // namespace morvane::jet
