// Compacting a damaged database: the engine either fails cleanly (an Error,
// the source as it was, no file left where the copy was to go) or writes a
// copy the checker finds no fault in. It never publishes a copy that carries
// the damage along.

#include <gtest/gtest.h>

#include "checker.h"
#include "compact_support.h"
#include "damage.h"
#include "fixtures.h"
#include "jet_engine.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::allDamageKinds;
using morvane::testing::damageDatabase;
using morvane::testing::DamageError;
using morvane::testing::damageKindName;
using morvane::testing::ScratchDir;

constexpr const char* kDamagedFixtures[] = {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb",
                                            "jet4/jk-bigIndexTestV2003.mdb", "jet4/jk-test2V2003.mdb"};

TEST(DamagedSource, FailsCleanlyOrGivesACopyWithoutFault) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : kDamagedFixtures) {
    for (const auto kind : allDamageKinds()) {
      SCOPED_TRACE(std::string(name) + ", " + std::string(damageKindName(kind)));
      ScratchDir scratch;
      const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / name);
      try {
        damageDatabase(source, kind);
      } catch (const DamageError&) {
        continue;  // this database has no structure of that kind
      }
      const Bytes damaged = fileBytes(source);
      const fs::path out = scratch.path() / "out";
      fs::create_directory(out);
      try {
        compact(source, out / "copy.mdb");
      } catch (const Error& error) {
        EXPECT_TRUE(fs::is_empty(out)) << "a failed compaction left a file: " << error.what();
        EXPECT_EQ(fileBytes(source), damaged);
        continue;
      }
      EXPECT_EQ(fileBytes(source), damaged);
      auto copy = Database::open(out / "copy.mdb");
      const std::vector<Fault> faults = checkDatabase(*copy);
      EXPECT_TRUE(faults.empty()) << "the copy carries: " << faults.front().message;
    }
  }
}

}  // namespace
}  // namespace morvane::jet::testing
