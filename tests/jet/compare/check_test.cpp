// `morvane-cli check` on the Access-made fixtures (no fault) and on copies
// damaged on purpose by tests/support/damage.h (each damage reported).

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "cli_process.h"
#include "damage.h"
#include "fixtures.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

// The password of the one fixture that has one (see the fixtures' README).
std::vector<std::string> passwordFor(const fs::path& file) {
  if (file.filename() == "mr-V2003-with-password.mdb") return {"--password", "password"};
  return {};
}

CliRun check(const fs::path& file) {
  std::vector<std::string> args{"check", file.string()};
  auto password = passwordFor(file);
  args.insert(args.end(), password.begin(), password.end());
  return runCli(args);
}

// What check notes on Access-made fixtures, all sound: Table1 of
// jk-calcFieldTestV2010.accdb has 4 live rows (every reader lists them) but
// its definition counts 3 (nothing is lost, so a note, not a fault; a
// compaction rewrites the count); an index of jk-unsupportedFieldsTestV2007
// is over a column type the engine has no key encoding for.
const std::map<std::string, std::string> kNotes = {
    {"jk-calcFieldTestV2010.accdb", "note: page 86: table 'Table1': row count 3 but 4 rows\n"},
    {"jk-unsupportedFieldsTestV2007.accdb",
     "note: page 114: index 2 of table 'f_3A10F39A50E2459E86B84E69EA5F753E_UnknownComplex': keys not verified: "
     "column \"Value\" is of type type72, which has no index key encoding\n"},
};

TEST(Check, FindsNoFaultInAnyFixture) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* dir : {"jet3", "jet4", "ace"}) {
    for (const auto& file : fixtureFiles(dir)) {
      if (file.filename() == "mr-agile-encrypted.accdb") continue;  // refused: bad_input_test.cpp
      const auto noted = kNotes.find(file.filename().string());
      CliRun run = check(file);
      EXPECT_EQ(run.signal, 0) << file;
      EXPECT_EQ(run.exitStatus, 0) << file << ":\n" << run.out << run.err;
      EXPECT_EQ(run.out, noted == kNotes.end() ? "" : noted->second) << file;
    }
  }
}

struct DamageCase {
  const char* fixture;  // under the fixtures directory
  DamageKind kind;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.fixture << " " << damageKindName(c.kind); }

class CheckOnDamage : public ::testing::TestWithParam<DamageCase> {};

// A fault report says where the fault is: the damaged page's number, or
// that of a page it spoils (see Damage::relatedPages), must appear in it as
// a number of its own. A cut file is reported by its length, so no page is
// asked of that report.
bool namesPage(const std::string& report, std::uint32_t page) {
  return std::regex_search(report, std::regex("(^|[^0-9])" + std::to_string(page) + "([^0-9]|$)"));
}

TEST_P(CheckOnDamage, ReportsTheFault) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  auto copy = scratch.copyIn(fixturesDir() / GetParam().fixture);
  Damage damage = damageDatabase(copy, GetParam().kind);
  SCOPED_TRACE(damage.description);

  CliRun run = check(copy);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  std::string report = run.out + run.err;
  EXPECT_FALSE(report.empty());
  if (damage.kind != DamageKind::TruncateFile) {
    bool named = namesPage(report, damage.page);
    for (std::uint32_t page : damage.relatedPages) named = named || namesPage(report, page);
    EXPECT_TRUE(named) << "the report names neither page " << damage.page << " nor a related page:\n" << report;
  }
}

// Each kind on a Jet 3 and a Jet 4 database with enough rows to damage.
INSTANTIATE_TEST_SUITE_P(
    Damaged, CheckOnDamage,
    ::testing::Values(DamageCase{"jet3/jk-compIndexTestV1997.mdb", DamageKind::ZeroDataPage},
                      DamageCase{"jet4/jk-compIndexTestV2003.mdb", DamageKind::ZeroDataPage},
                      DamageCase{"jet3/jk-compIndexTestV1997.mdb", DamageKind::ClearUsageMapBit},
                      DamageCase{"jet4/jk-compIndexTestV2003.mdb", DamageKind::ClearUsageMapBit},
                      DamageCase{"jet3/jk-compIndexTestV1997.mdb", DamageKind::RedirectIndexEntry},
                      DamageCase{"jet4/jk-compIndexTestV2003.mdb", DamageKind::RedirectIndexEntry},
                      DamageCase{"jet3/jk-test2V1997.mdb", DamageKind::CutLongValueChain},
                      DamageCase{"jet4/jk-test2V2003.mdb", DamageKind::CutLongValueChain},
                      DamageCase{"jet3/jk-compIndexTestV1997.mdb", DamageKind::BreakRowOffset},
                      DamageCase{"jet4/jk-compIndexTestV2003.mdb", DamageKind::BreakRowOffset},
                      DamageCase{"jet3/jk-testV1997.mdb", DamageKind::TruncateFile},
                      DamageCase{"jet4/jk-testV2003.mdb", DamageKind::TruncateFile}));

}  // namespace
}  // namespace morvane::testing
