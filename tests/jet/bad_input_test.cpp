// Input that is not a readable Jet database: a clear error, never a crash.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "damage.h"
#include "fixtures.h"
#include "jet_test_support.h"

namespace morvane::jet {
namespace {

using morvane::testing::DamageKind;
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

// Promises: the kind of the Error that opening the database at `path` and
// reading every row of every table ends with; nothing when all is read.
std::optional<ErrorKind> failureKind(const std::filesystem::path& path, const std::optional<std::string>& password,
                                     Database::Opening opening) {
  try {
    auto database = Database::open(path, password, opening);
    testing::everyTable(*database);
  } catch (const Error& error) {
    return error.kind();
  }
  return std::nullopt;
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
    EXPECT_EQ(failureKind(scratch.path() / name, std::nullopt, Database::Opening::WholeFile), ErrorKind::NotJet)
        << name;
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
  EXPECT_EQ(failureKind(scratch.path() / "fake.mdb", std::nullopt, Database::Opening::WholeFile), ErrorKind::NotJet);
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

// Each way a file fails to be read as a database comes out of the engine
// with its kind, whatever the message says: callers act on the kind.
TEST(BadInput, EachFailureHasItsKind) {
  MORVANE_REQUIRE_FIXTURES();
  using Make = std::function<std::filesystem::path(const ScratchDir&)>;
  const auto fixture = [](const char* name) -> Make {
    return [name](const ScratchDir& scratch) { return scratch.copyIn(fixturesDir() / name); };
  };
  const auto truncated = [](const char* name, std::uint64_t keep) -> Make {
    return [name, keep](const ScratchDir& scratch) {
      const auto copy = scratch.copyIn(fixturesDir() / name);
      std::filesystem::resize_file(copy, keep);
      return copy;
    };
  };
  const auto damaged = [](const char* name, DamageKind kind) -> Make {
    return [name, kind](const ScratchDir& scratch) {
      const auto copy = scratch.copyIn(fixturesDir() / name);
      morvane::testing::damageDatabase(copy, kind);
      return copy;
    };
  };
  struct KindCase {
    const char* what;
    Make make;
    std::optional<std::string> password;
    Database::Opening opening;
    ErrorKind kind;
  };
  constexpr auto kWhole = Database::Opening::WholeFile;
  constexpr auto kWhatIsThere = Database::Opening::WhatIsThere;
  const KindCase cases[] = {
      {"text, not a database",
       [](const ScratchDir& scratch) {
         write(scratch.path() / "text.mdb", std::string(5000, 'x'));
         return scratch.path() / "text.mdb";
       },
       std::nullopt, kWhole, ErrorKind::NotJet},
      {"a Jet password, wrong", fixture("jet4/mr-V2003-with-password.mdb"), "Password", kWhole,
       ErrorKind::WrongPassword},
      {"a Jet password, none given", fixture("jet4/mr-V2003-with-password.mdb"), std::nullopt, kWhole,
       ErrorKind::WrongPassword},
      {"Office Agile encryption, wrong password", fixture("ace/mr-agile-encrypted.accdb"), "wrong", kWhole,
       ErrorKind::WrongPassword},
      {"Office Agile encryption, no password", fixture("ace/mr-agile-encrypted.accdb"), std::nullopt, kWhole,
       ErrorKind::WrongPassword},
      {"an Office encryption scheme the engine does not read",
       [](const ScratchDir& scratch) {
         const auto copy = scratch.copyIn(fixturesDir() / "ace/mr-agile-encrypted.accdb");
         testing::writeHeaderField(copy, 4096, 0x299, Bytes{8, 0, 4, 0, 3, 0, 0, 0, 0, 0});
         return copy;
       },
       "password", kWhole, ErrorKind::Unsupported},
      {"a table's usage map of no known type", damaged("jet4/jk-testV2000.mdb", DamageKind::BreakUsageMapType),
       std::nullopt, kWhole, ErrorKind::Corrupt},
      {"a long value's chain cut", damaged("jet4/jk-test2V2003.mdb", DamageKind::CutLongValueChain), std::nullopt,
       kWhole, ErrorKind::Corrupt},
      {"a row's offset past its page", damaged("jet3/jk-testV1997.mdb", DamageKind::BreakRowOffset), std::nullopt,
       kWhole, ErrorKind::Corrupt},
      {"a file cut short", damaged("jet4/jk-testV2000.mdb", DamageKind::TruncateFile), std::nullopt, kWhole,
       ErrorKind::Corrupt},
      // Its catalog page is past the cut: a damaged database, not some
      // other file.
      {"a file cut short before its catalog", truncated("jet4/jk-testV2000.mdb", 2 * 4096 + 100), std::nullopt,
       kWhatIsThere, ErrorKind::Corrupt},
      {"a file that is not there", [](const ScratchDir& scratch) { return scratch.path() / "absent.mdb"; },
       std::nullopt, kWhole, ErrorKind::Io},
      {"a folder",
       [](const ScratchDir& scratch) {
         std::filesystem::create_directory(scratch.path() / "folder.mdb");
         return scratch.path() / "folder.mdb";
       },
       std::nullopt, kWhole, ErrorKind::Io},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const auto path = c.make(scratch);
    EXPECT_EQ(failureKind(path, c.password, c.opening), c.kind);
  }
}

}  // namespace
}  // namespace morvane::jet
