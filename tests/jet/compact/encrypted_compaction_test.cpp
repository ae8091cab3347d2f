// Office-encrypted ACE databases: each reads with its password (and fails
// cleanly without it or with another), and compacts to a copy encrypted the
// same way under fresh salts and keys, which opens with the same password,
// reads the same (through mdb-reader too, where it reads the scheme), checks
// clean, is no larger, and compacts again to the same rows; one whose Agile
// description carries a data integrity check is read but not copied.

#include <gtest/gtest.h>

#include <algorithm>

#include "jet/checker.h"
#include "cli_process.h"
#include "compact_support.h"
#include "encryption/crypto.h"
#include "jet/database.h"
#include "fixtures.h"
#include "jet/jet_engine.h"
#include "jet_test_support.h"
#include "storage/header.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

struct EncryptedFixture {
  const char* path;
  const char* password;
  const char* scheme;
  bool mdbReaderReads;
};

void PrintTo(const EncryptedFixture& fixture, std::ostream* out) { *out << fixture.path; }

const EncryptedFixture kEncrypted[] = {
    {"ace/mr-agile-encrypted.accdb", "password",
     "Office RC4 CryptoAPI encryption (RC4-128, SHA1, Microsoft Enhanced Cryptographic Provider v1.0)", true},
    // mdb-reader fails on Agile encryption with SHA-1 ("The value of \"end\"
    // is out of range").
    {"encrypted/je-db2007-enc.accdb", "Test123", "Office Agile encryption (AES-128, SHA1)", false},
    {"encrypted/je-db2013-enc.accdb", "1234", "Office Agile encryption (AES-256, SHA512)", true},
    // mdb-reader does not read AES under RC4 CryptoAPI.
    {"encrypted/je-db-nonstandard.accdb", "password",
     "Office RC4 CryptoAPI encryption (AES-256, SHA1, Microsoft Enhanced RSA and AES Cryptographic Provider)",
     false},
};

// The user tables' rows, rendered; a compaction keeps them as they are.
std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> userRows(Database& database) {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> rows;
  for (const CatalogEntry* table : database.tables(false))
    rows.emplace_back(table->name, renderedRows(database, table->name));
  return rows;
}

class EncryptedDatabase : public ::testing::TestWithParam<EncryptedFixture> {
 protected:
  void SetUp() override { MORVANE_REQUIRE_FIXTURES(); }
  fs::path fixture() const { return morvane::testing::fixturesDir() / GetParam().path; }
};

TEST_P(EncryptedDatabase, ReadsWithItsPasswordOnly) {
  const EncryptedFixture& c = GetParam();
  auto database = Database::open(fixture(), std::string(c.password));
  EXPECT_EQ(database->header().officeEncryption()->description(), c.scheme);
  std::size_t rows = 0;
  for (const auto& [name, tableRows] : everyTable(*database)) rows += tableRows.size();
  EXPECT_GT(rows, 0u);
  EXPECT_TRUE(checkDatabase(*database).empty());

  EXPECT_EQ(openError(fixture(), std::nullopt), std::string(kNoPassword) + " " + c.scheme);
  EXPECT_EQ(openError(fixture(), std::string()), std::string(kNoPassword) + " " + c.scheme);
  std::string otherCase = c.password;
  otherCase[0] = static_cast<char>(std::islower(otherCase[0]) ? std::toupper(otherCase[0]) : otherCase[0] ^ 1);
  for (const std::string& wrong : {std::string("wrong"), otherCase, std::string(c.password) + " "})
    EXPECT_EQ(openError(fixture(), wrong), kWrongPassword) << wrong;

  const morvane::testing::CliRun info = morvane::testing::runCli({"info", fixture().string(), "--password", c.password});
  EXPECT_EQ(info.exitStatus, 0) << info.err;
  EXPECT_NE(info.out.find(std::string("\nencryption: ") + c.scheme + "\n"), std::string::npos) << info.out;
}

TEST_P(EncryptedDatabase, CompactsToACopyEncryptedTheSameWay) {
  const EncryptedFixture& c = GetParam();
  const std::string password = c.password;
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(fixture());
  fs::create_directory(scratch.path() / "copy");
  fs::create_directory(scratch.path() / "again");
  const fs::path copy = scratch.path() / "copy" / source.filename();
  const fs::path again = scratch.path() / "again" / source.filename();

  ASSERT_NO_THROW(compact(source, copy, password));
  EXPECT_EQ(fileBytes(source), fileBytes(fixture())) << "the source changed";
  EXPECT_LE(fs::file_size(copy), fs::file_size(source));

  auto sourceDatabase = Database::open(source, password);
  auto copyDatabase = Database::open(copy, password);
  EXPECT_EQ(copyDatabase->header().officeEncryption()->description(), c.scheme);
  EXPECT_EQ(openError(copy, std::string("wrong")), kWrongPassword);
  EXPECT_EQ(openError(copy, std::nullopt), std::string(kNoPassword) + " " + c.scheme);
  // Fresh salts and keys: the header's encryption information differs, and
  // so does every page the two files share.
  const Bytes sourceBytes = fileBytes(source);
  const Bytes copyBytes = fileBytes(copy);
  const std::size_t pageSize = 4096;
  EXPECT_FALSE(std::equal(sourceBytes.begin(), sourceBytes.begin() + pageSize, copyBytes.begin()));
  for (std::size_t page = 1; page < copyBytes.size() / pageSize; ++page)
    EXPECT_FALSE(std::equal(copyBytes.begin() + static_cast<std::ptrdiff_t>(page * pageSize),
                            copyBytes.begin() + static_cast<std::ptrdiff_t>((page + 1) * pageSize),
                            sourceBytes.begin() + static_cast<std::ptrdiff_t>(page * pageSize)))
        << "page " << page << " is stored as in the source";

  EXPECT_TRUE(checkDatabase(*copyDatabase).empty());
  const auto rows = userRows(*sourceDatabase);
  EXPECT_EQ(userRows(*copyDatabase), rows);

  if (c.mdbReaderReads) {
    const auto [sourceStatus, sourceDump] = mdbReaderDump(source, password);
    const auto [copyStatus, copyDump] = mdbReaderDump(copy, password);
    EXPECT_EQ(sourceStatus, 0) << sourceDump;
    EXPECT_EQ(copyStatus, 0) << copyDump;
    EXPECT_EQ(copyDump, sourceDump);
  }

  ASSERT_NO_THROW(compact(copy, again, password));
  auto againDatabase = Database::open(again, password);
  EXPECT_EQ(fs::file_size(again), fs::file_size(copy));
  EXPECT_EQ(everyTable(*againDatabase), everyTable(*copyDatabase));
}

INSTANTIATE_TEST_SUITE_P(Office, EncryptedDatabase, ::testing::ValuesIn(kEncrypted),
                         [](const ::testing::TestParamInfo<EncryptedFixture>& info) {
                           std::string name = fs::path(info.param.path).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A copy may take another password: it is then encrypted under that one.
TEST(EncryptedDatabase, CopyTakesTheDestinationsPassword) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / "encrypted/je-db2007-enc.accdb");
  const fs::path copy = scratch.path() / "copy.accdb";
  ASSERT_NO_THROW(CompactDatabase(connection(source, "Test123"), connection(copy, "Zweites Passwort ✓")));
  EXPECT_EQ(openError(copy, std::string("Test123")), kWrongPassword);
  EXPECT_EQ(userRows(*Database::open(copy, std::string("Zweites Passwort ✓"))),
            userRows(*Database::open(source, std::string("Test123"))));
}

// An Agile description with a data integrity check (an HMAC of the
// encrypted content as written, which a copy under fresh keys would not
// match): the database reads and checks, but is not copied, and nothing is
// written.
TEST(EncryptedDatabase, DataIntegrityCheckIsReadButNotCopied) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / "encrypted/je-db2013-enc.accdb");
  // The information's length (u16) at 0x299 of page 0, outside its masked
  // region; the XML after eight bytes of versions and reserved value.
  constexpr std::size_t kInformation = 0x299;
  Bytes bytes = fileBytes(source);
  const std::size_t length = readU16(bytes, kInformation, "length");
  std::string xml(bytes.begin() + kInformation + 2 + 8, bytes.begin() + kInformation + 2 + length);
  const std::size_t keyEncryptors = xml.find("<keyEncryptors>");
  ASSERT_NE(keyEncryptors, std::string::npos);
  xml.insert(keyEncryptors, "<dataIntegrity encryptedHmacKey=\"" + base64Encode(Bytes(64, 1)) +
                                "\" encryptedHmacValue=\"" + base64Encode(Bytes(64, 2)) + "\"/>");
  writeU16(bytes, kInformation, static_cast<std::uint32_t>(xml.size() + 8));
  std::copy(xml.begin(), xml.end(), bytes.begin() + kInformation + 2 + 8);
  overwrite(source, 0, Bytes(bytes.begin(), bytes.begin() + 4096));
  const Bytes before = fileBytes(source);

  auto database = Database::open(source, std::string("1234"));
  EXPECT_TRUE(checkDatabase(*database).empty());
  EXPECT_FALSE(userRows(*database).empty());
  const fs::path copy = scratch.path() / "copy.accdb";
  try {
    compact(source, copy, "1234");
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("data integrity check"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fileBytes(source) == before);
}

}  // namespace
}  // namespace morvane::jet::testing
