// Pages set aside while a copy is written come back as they went in, from a
// file no one else can reach that leaves nothing behind.

#include <gtest/gtest.h>

#include <filesystem>

#include "compact/page_spool.h"
#include "fixtures.h"
#include "jet/error.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

constexpr std::size_t kPageSize = 4096;

Bytes pageOf(std::size_t n) {
  Bytes page(kPageSize);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(n * 31 + i / 7);
  return page;
}

TEST(PageSpool, GivesBackEveryPageInAnyOrderAndLeavesNoFile) {
  ScratchDir scratch;
  auto spool = PageSpool::in(scratch.path(), kPageSize);
  ASSERT_NE(spool, nullptr) << "no file with no name in " << scratch.path();
  // Enough pages for several runs written and read, the last one partial.
  constexpr std::size_t kPages = 200;
  for (std::size_t n = 0; n < kPages; ++n) spool->append(pageOf(n));
  EXPECT_EQ(spool->size(), kPages);
  EXPECT_TRUE(fs::is_empty(scratch.path())) << "the spool has a name";

  for (std::size_t n = 0; n < kPages; ++n) ASSERT_EQ(spool->read(n), pageOf(n)) << "page " << n;
  for (std::size_t n : {199u, 0u, 63u, 64u, 130u, 1u}) ASSERT_EQ(spool->read(n), pageOf(n)) << "page " << n;

  EXPECT_THROW(spool->read(kPages), Error);
  EXPECT_THROW(spool->append(pageOf(0)), Error) << "a page set aside after reading began";
  spool.reset();
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(PageSpool, RefusesAPageOfAnotherSize) {
  ScratchDir scratch;
  auto spool = PageSpool::in(scratch.path(), kPageSize);
  ASSERT_NE(spool, nullptr);
  EXPECT_THROW(spool->append(Bytes(kPageSize - 1)), Error);
  EXPECT_EQ(spool->size(), 0u);
}

// Where no file with no name can be made, there is no spool, and no error:
// the copy is written without one.
TEST(PageSpool, IsNoneWhereTheFolderCannotHoldOne) {
  EXPECT_EQ(PageSpool::in("/proc", kPageSize), nullptr);
  ScratchDir scratch;
  EXPECT_EQ(PageSpool::in(scratch.path() / "missing", kPageSize), nullptr);
}

}  // namespace
}  // namespace morvane::jet::testing
