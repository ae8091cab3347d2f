// The header page of each format, passwords, and encoded databases.

#include <gtest/gtest.h>

#include <fstream>

#include "jet/database.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "encryption/rc4.h"
#include "base/format.h"
#include "storage/header.h"
#include "storage/page_file.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

struct HeaderCase {
  const char* fixture;
  const char* format;
  std::uint32_t pageSize;
  std::uint32_t pageCount;
};

TEST(Header, FormatPageSizeAndCodePageOfEachFormat) {
  MORVANE_REQUIRE_FIXTURES();
  // The page counts are written as file size over page size, so 118784 / 2048 asks for 58 pages; a
  // fixture replaced by one of another size needs its row changed.
  const HeaderCase cases[] = {
      {"jet3/jk-testV1997.mdb", "Jet3", 2048, 118784 / 2048},
      {"jet4/jk-testV2000.mdb", "Jet4", 4096, 3043328 / 4096},
      {"jet4/jk-testV2003.mdb", "Jet4", 4096, 3162112 / 4096},
      {"ace/jk-testV2007.accdb", "ACE2007", 4096, 425984 / 4096},
      {"ace/jk-testV2010.accdb", "ACE2010", 4096, 446464 / 4096},
      {"ace/jk-template-empty2016.accdb", "ACE2016", 4096, 364544 / 4096},
      {"ace/jk-template-empty2019.accdb", "ACE2019", 4096, 434176 / 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto database = Database::open(fixturesDir() / c.fixture);
    EXPECT_STREQ(database->format().name, c.format);
    EXPECT_EQ(database->file().pageSize(), c.pageSize);
    EXPECT_EQ(database->file().pageCount(), c.pageCount);
    EXPECT_EQ(database->header().codePage(), 1252);
    EXPECT_EQ(database->header().encodingKey(), 0u);
    EXPECT_FALSE(database->header().hasPassword());
    EXPECT_FALSE(database->header().officeEncrypted());
    // The comparison makes one check serve both outcomes: a date must be present for each format
    // but Jet3, and absent for that one.
    EXPECT_EQ(database->header().creationDate().has_value(), std::string(c.format) != "Jet3");
  }
}

TEST(Header, PasswordOpensOnlyWithThePassword) {
  MORVANE_REQUIRE_FIXTURES();
  const auto locked = fixturesDir() / "jet4/mr-V2003-with-password.mdb";
  const auto open = fixturesDir() / "jet4/mr-V2003-no-password.mdb";

  EXPECT_TRUE(Database::open(locked, std::string("password"))->header().hasPassword());
  // No password, an empty one, another letter case, one character too many and one too few: the
  // match has to be exact, and each miss has to give the same message.
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"Password"},
        std::optional<std::string>{"password1"}, std::optional<std::string>{"passwor"}}) {
    try {
      Database::open(locked, wrong);
      ADD_FAILURE() << "opened with " << wrong.value_or("(none)");
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), kWrongPassword);
    }
  }
  // Without a password in the file, whatever the caller passes is accepted, and so is passing
  // nothing.
  for (const char* any : {"", "password", "anything at all"}) {
    EXPECT_NO_THROW(Database::open(open, std::string(any))) << any;
  }
  EXPECT_NO_THROW(Database::open(open));

  // The twins hold the same user rows: the password hides nothing.
  auto a = Database::open(locked, std::string("password"));
  auto b = Database::open(open);
  for (const CatalogEntry* table : b->tables(false))
    EXPECT_EQ(testing::renderedRows(*a, table->name), testing::renderedRows(*b, table->name)) << table->name;
  // Without this, a twin that listed no user tables would let the loop above pass having compared
  // nothing.
  EXPECT_FALSE(b->tables(false).empty());
}

// Jet 3 keeps its password in the code page, under the header mask only.
TEST(Header, Jet3PasswordOpensOnlyWithThePassword) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet3/jk-testV1997.mdb");
  // The field holds one byte per character, so the accented letter is the single byte E9; open
  // takes the password as UTF-8, where it is C3 A9, and the test passes only if the two are
  // matched across encodings.
  testing::writeHeaderField(copy, 2048, 0x42, Bytes{'S', 'e', 'c', 'r', 0xE9, 't'});  // code page 1252

  EXPECT_TRUE(Database::open(copy, std::string("Secr\xC3\xA9t"))->header().hasPassword());
  // Nothing, the accent dropped, a lower-case first letter, and a character too many.
  for (const char* wrong : {"", "Secret", "secr\xC3\xA9t", "Secr\xC3\xA9t2"}) {
    try {
      Database::open(copy, std::string(wrong));
      ADD_FAILURE() << "opened with " << wrong;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), kWrongPassword);
    }
  }
}

TEST(Header, EncodedDatabaseReadsAsItsPlainTwin) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet3/jk-testV1997.mdb", "jet4/jk-test2V2000.mdb"}) {
    SCOPED_TRACE(fixture);
    ScratchDir scratch;
    const auto copy = scratch.copyIn(fixturesDir() / fixture);
    std::uint32_t pageSize;
    std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> plainRows;
    {
      // The inner scope ends this database before encodeDatabase rewrites the same file; the page
      // size and the rows are copied out first because both are needed afterwards.
      auto plain = Database::open(copy);
      pageSize = plain->file().pageSize();
      plainRows = testing::everyTable(*plain);
    }
    testing::encodeDatabase(copy, 0x1234ABCD, pageSize);

    auto encoded = Database::open(copy);
    // The key is read back from the header without being handed to open, so the file alone is
    // enough to decode it.
    EXPECT_EQ(encoded->header().encodingKey(), 0x1234ABCDu);
    EXPECT_EQ(testing::everyTable(*encoded), plainRows);
    EXPECT_FALSE(plainRows.empty());
  }
}

}  // namespace
}  // namespace morvane::jet
