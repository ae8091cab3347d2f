// The damage-maker (tests/support/damage.h): one kind of damage changes one
// page, and a fixture is never damaged in place.

#include <gtest/gtest.h>

#include <cstdlib>

#include "damage.h"
#include "fixtures.h"
#include "test_files.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(DamageMaker, ChangesOnePageOrOnlyTheLength) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet3/jk-test2V1997.mdb", "jet4/jk-test2V2003.mdb"}) {
    fs::path source = fixturesDir() / fixture;
    std::string original = fileContents(source);
    std::size_t pageSize = original[0x14] == 0 ? 2048 : 4096;
    for (DamageKind kind : allDamageKinds()) {
      SCOPED_TRACE(std::string(fixture) + " " + std::string(damageKindName(kind)));
      ScratchDir scratch;
      auto copy = scratch.copyIn(source);
      Damage damage = damageDatabase(copy, kind);
      std::string damaged = fileContents(copy);
      if (kind == DamageKind::TruncateFile) {
        EXPECT_LT(damaged.size(), original.size());
        EXPECT_NE(damaged.size() % pageSize, 0u) << "the cut should fall inside a page";
        EXPECT_EQ(damaged, original.substr(0, damaged.size()));
        continue;
      }
      ASSERT_EQ(damaged.size(), original.size());
      std::vector<std::size_t> changed;
      for (std::size_t page = 0; page < original.size() / pageSize; ++page)
        if (original.compare(page * pageSize, pageSize, damaged, page * pageSize, pageSize) != 0)
          changed.push_back(page);
      ASSERT_EQ(changed.size(), 1u) << damage.description;
      EXPECT_EQ(changed[0], damage.page);
    }
  }
}

// The refusal is tested on a stand-in fixtures directory holding a copy, so
// that a broken guard cannot damage a real fixture.
TEST(DamageMaker, RefusesAFileInTheFixturesDirectory) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir standIn;
  auto file = standIn.copyIn(fixturesDir() / "jet4" / "jk-testV2003.mdb");
  std::string before = fileContents(file);
  std::string saved = fixturesDir().string();
  ::setenv("MORVANE_FIXTURES", standIn.path().c_str(), 1);
  EXPECT_THROW(damageDatabase(file, DamageKind::ZeroDataPage), DamageError);
  EXPECT_THROW(damageDatabase(standIn.path() / "." / file.filename(), DamageKind::TruncateFile), DamageError);
  ::setenv("MORVANE_FIXTURES", saved.c_str(), 1);
  EXPECT_EQ(fileContents(file), before);
}

TEST(DamageMaker, SaysWhenThereIsNothingToDamage) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  // An empty database: no rows, no long values.
  auto copy = scratch.copyIn(fixturesDir() / "jet4" / "jk-emptyJet4.mdb");
  std::string before = fileContents(copy);
  for (DamageKind kind : {DamageKind::ZeroDataPage, DamageKind::CutLongValueChain})
    EXPECT_THROW(damageDatabase(copy, kind), DamageError) << damageKindName(kind);
  EXPECT_EQ(fileContents(copy), before);
}

}  // namespace
}  // namespace morvane::testing
