// Compaction of every Jet 3, Jet 4 and ACE fixture (but the Office-encrypted
// one, which every command refuses): the copy keeps the format version, is
// no larger, reads the same through mdbtools and mdb-reader
// (tests/tools/compare_copy.py),
// has no fault our checker finds, and compacting it again changes nothing.

#include <gtest/gtest.h>

#include "cli_process.h"
#include "compact_support.h"
#include "jet/database.h"
#include "fixtures.h"
#include "jet/jet_engine.h"
#include "jet_test_support.h"
#include "storage/header.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

class FixtureCompaction : public ::testing::TestWithParam<fs::path> {};

TEST_P(FixtureCompaction, CopyReadsAsTheSourceAndCompactsToItself) {
  MORVANE_REQUIRE_FIXTURES();
  const fs::path fixture = GetParam();
  const auto password = fixturePassword(fixture);
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(fixture);
  fs::create_directory(scratch.path() / "copy");
  fs::create_directory(scratch.path() / "again");
  const fs::path copy = scratch.path() / "copy" / fixture.filename();
  const fs::path again = scratch.path() / "again" / fixture.filename();

  CompactionReport report;
  ASSERT_NO_THROW(report = compact(source, copy, password));
  EXPECT_FALSE(report.repaired()) << "a sound database took the repair path: " << report.lines().front();
  EXPECT_EQ(fileBytes(source), fileBytes(fixture)) << "the source changed";
  EXPECT_LE(fs::file_size(copy), fs::file_size(source));
  EXPECT_STREQ(Database::open(copy, password)->format().name, Database::open(source, password)->format().name)
      << "the copy changed the format version";

  std::vector<std::string> check{"check", copy.string()};
  if (password) check.insert(check.end(), {"--password", *password});
  const morvane::testing::CliRun checked = morvane::testing::runCli(check);
  // The copy is sound, row counts included: jk-calcFieldTestV2010.accdb's
  // definition counts fewer rows than it holds (see
  // tests/jet/compare/check_test.cpp); its copy counts them right.
  EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;

  std::string compare = std::string(MORVANE_PYTHON) + " " +
                        shellQuoted(std::string(MORVANE_TEST_SOURCE_DIR) + "/tests/tools/compare_copy.py") + " " +
                        shellQuoted(source.string()) + " " + shellQuoted(copy.string());
  if (password) compare += " --password " + shellQuoted(*password);
  const auto [status, output] = runCommand(compare);
  EXPECT_EQ(status, 0) << output;

  ASSERT_NO_THROW(compact(copy, again, password));
  EXPECT_TRUE(fileBytes(again) == fileBytes(copy)) << "compacting the copy changed it";
}

std::string fixtureTestName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Jet, FixtureCompaction, ::testing::ValuesIn(readableFixtures()), fixtureTestName);
// Databases from the field: other sort orders and code pages, years of use.
INSTANTIATE_TEST_SUITE_P(Real, FixtureCompaction, ::testing::ValuesIn(morvane::testing::fixtureFiles("real")),
                         fixtureTestName);

// The copy's password: kept when the destination gives the source's, else
// the destination's own (none when it gives none).
struct PasswordCase {
  const char* name;
  const char* fixture;  // under the fixtures directory
  std::optional<std::string> sourcePassword;
  std::optional<std::string> destinationPassword;
  std::optional<std::string> opensWith;   // a password the copy accepts
  std::optional<std::string> refuses;     // one it rejects
};

void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class CompactionPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(CompactionPassword, CopyHasTheDestinationsPassword) {
  MORVANE_REQUIRE_FIXTURES();
  const PasswordCase& c = GetParam();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / c.fixture);
  const fs::path copy = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(CompactDatabase(connection(source, c.sourcePassword), connection(copy, c.destinationPassword)));
  EXPECT_NO_THROW(Database::open(copy, c.opensWith));
  if (c.refuses) {
    EXPECT_THROW(Database::open(copy, c.refuses), Error);
  }
  if (c.sourcePassword == c.destinationPassword) {
    const Bytes a = fileBytes(source), b = fileBytes(copy);
    const std::size_t pageSize = Database::open(source, c.sourcePassword)->format().pageSize;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + pageSize, b.begin())) << "page 0 changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jet, CompactionPassword,
    ::testing::Values(
        PasswordCase{"Kept", "jet4/mr-V2003-with-password.mdb", "password", "password", "password", "wrong"},
        PasswordCase{"Changed", "jet4/mr-V2003-with-password.mdb", "password", "other", "other", "password"},
        PasswordCase{"Removed", "jet4/mr-V2003-with-password.mdb", "password", std::nullopt, std::nullopt, {}},
        PasswordCase{"AddedJet4", "jet4/mr-V2003-no-password.mdb", std::nullopt, "n\xC3\xA9w", "n\xC3\xA9w", "new"},
        PasswordCase{"AddedJet3", "jet3/jk-testV1997.mdb", std::nullopt, "secret", "secret", "Secret"}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// An encoded database compacts to the encoding of its plain twin's copy: the
// copy keeps the key, and each page is encoded again under its new number.
TEST(EncodedCompaction, CopyIsThePlainCopyEncoded) {
  MORVANE_REQUIRE_FIXTURES();
  constexpr std::uint32_t kKey = 0x1234ABCD;
  for (const char* fixture : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    ScratchDir scratch;
    const fs::path plain = scratch.copyIn(morvane::testing::fixturesDir() / fixture, "plain.mdb");
    const fs::path encoded = scratch.copyIn(morvane::testing::fixturesDir() / fixture, "encoded.mdb");
    const std::uint32_t pageSize = Database::open(plain)->format().pageSize;
    encodeDatabase(encoded, kKey, pageSize);
    compact(plain, scratch.path() / "plain-copy.mdb");
    compact(encoded, scratch.path() / "encoded-copy.mdb");

    EXPECT_EQ(Database::open(scratch.path() / "encoded-copy.mdb")->header().encodingKey(), kKey);
    const fs::path expected = scratch.copyIn(scratch.path() / "plain-copy.mdb", "expected.mdb");
    encodeDatabase(expected, kKey, pageSize);
    EXPECT_TRUE(fileBytes(scratch.path() / "encoded-copy.mdb") == fileBytes(expected));
  }
}

}  // namespace
}  // namespace morvane::jet::testing
