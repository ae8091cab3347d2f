#ifndef MORVANE_TESTS_JET_NARROW_TABLE_SUITE_H
#define MORVANE_TESTS_JET_NARROW_TABLE_SUITE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "compact_support.h"
#include "fixtures.h"

namespace morvane::jet::testing {

// Tests over one database grown from Table1 to about `kBytes`
// (generateNarrowTable), made once for the suite (a few seconds' work) in
// a scratch folder of its own. A test's SetUp() that does more calls this
// one's first and stops when it skipped or failed.
template <std::uint64_t kBytes>
class NarrowTableSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!morvane::testing::haveFixtures()) return;
    scratch_ = new morvane::testing::ScratchDir;
    generateNarrowTable(narrow(), kBytes);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    ASSERT_NE(scratch_, nullptr);
  }

  static std::filesystem::path narrow() { return scratch_->path() / "narrow.mdb"; }
  static morvane::testing::ScratchDir& scratch() { return *scratch_; }

 private:
  static inline morvane::testing::ScratchDir* scratch_ = nullptr;
};

}  // namespace morvane::jet::testing

#endif
