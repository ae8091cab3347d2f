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
  // Engine name and format byte must agree: a Jet name with an ACE format
  // byte, an ACE name with a Jet one, and a format byte past Access 2019's.
  auto header = [](const char* engine, char format) {
    std::string page(4096, '\0');
    page.replace(4, 15, engine);
    page[0x14] = format;
    return page;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty.mdb", ""},
      {"ten.mdb", "0123456789"},
      {"noise.mdb", noise},
      {"text.mdb", std::string(5000, 'x')},
      {"jet-name-ace-byte.mdb", header("Standard Jet DB", 2)},
      {"ace-name-jet-byte.accdb", header("Standard ACE DB", 1)},
      {"ace-after-2019.accdb", header("Standard ACE DB", 7)},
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

// The Office schemes the engine does not read are named, told apart by the
// version and flags of the encryption information at 0x299 (length, major,
// minor, flags); every password is refused, none given included.
TEST(BadInput, OfficeEncryptionTheEngineLacksIsNamed) {
  MORVANE_REQUIRE_FIXTURES();
  const auto encrypted = fixturesDir() / "ace/mr-agile-encrypted.accdb";
  struct SchemeCase {
    std::uint8_t major, minor, flags;
    const char* scheme;
  };
  const SchemeCase cases[] = {
      {4, 3, 0x00, "Office extensible encryption"},
      {3, 2, 0x24, "Office Standard (AES) encryption"},
      {1, 1, 0x00, "Office RC4 encryption"},
      {9, 9, 0x00, "Office encryption version 9.9"},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.scheme);
    ScratchDir scratch;
    const auto copy = scratch.copyIn(encrypted);
    testing::writeHeaderField(copy, 4096, 0x299, Bytes{8, 0, c.major, 0, c.minor, 0, c.flags, 0, 0, 0});
    EXPECT_EQ(openError(copy), std::string(c.scheme) + " is not supported");
    try {
      Database::open(copy, std::string("password"));
      ADD_FAILURE() << "opened";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), std::string(c.scheme) + " is not supported");
    }
  }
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
  for (const auto& path : testing::readableFixtures()) {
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
