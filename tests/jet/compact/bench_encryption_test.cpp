// The benchmark of encrypted compaction's inputs: a database the generator
// (bench/generate) grows from an ACE fixture, and its twin the encryptor
// (bench/encrypt) makes under each Office scheme with the engine's writer.
// The twin opens only with its password, names its scheme, stores no page
// as the plain file does, reads the same rows (through mdb-reader too),
// checks clean and compacts to a copy that does too; bad requests leave
// nothing behind.

#include <gtest/gtest.h>

#include "jet/checker.h"
#include "compact_support.h"
#include "database_encryptor.h"
#include "database_generator.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "test_files.h"
#include "storage/header.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::bench::encryptDatabase;
using morvane::bench::EncryptionScheme;
using morvane::testing::ScratchDir;

// The ä lies outside ASCII, so the twin opens in both the engine and mdb-reader only when the two
// turn this text into the same characters before deriving a key from it.
constexpr const char* kPassword = "Bänch pass 7";

// Requires: fixtures. Promises: a 2 MB database grown from an ACE fixture.
fs::path generatedAce(const fs::path& destination) {
  morvane::bench::GeneratorOptions options;
  options.fixture = morvane::testing::fixturesDir() / "ace" / "jk-test2V2010.accdb";
  options.table = "MSP_PROJECTS";
  options.destination = destination;
  // The shift gives 2 * 1,048,576 = 2,097,152 bytes.
  options.targetBytes = 2u << 20;
  options.seed = 3;
  morvane::bench::generateDatabase(options);
  return destination;
}

struct SchemeCase {
  const char* name;
  EncryptionScheme scheme;
  const char* description;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the struct's
// namespace; without it a failing case would be printed as the raw bytes of its pointers.
void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.name; }

class BenchEncryption : public ::testing::TestWithParam<SchemeCase> {};

// Works from the outside in: the errors on opening, then the rows and the checker inside the
// engine, then the raw pages, then a foreign reader, and last a compacted copy. The plain file is
// the reference throughout, so it is generated once and never written again.
TEST_P(BenchEncryption, EncryptedTwinReadsCompactsAndChecksAsThePlainFile) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path plain = generatedAce(scratch.path() / "plain.accdb");
  const fs::path encrypted = scratch.path() / "encrypted.accdb";
  encryptDatabase(plain, encrypted, GetParam().scheme, kPassword);
  // Equal sizes are a precondition of the page loop below, which takes its bound from the plain
  // file and reads the twin at the same offsets; a shorter twin would be read past its end.
  ASSERT_EQ(fs::file_size(encrypted), fs::file_size(plain));

  EXPECT_EQ(openError(encrypted, std::nullopt), std::string(kNoPassword) + " " + GetParam().description);
  // This password differs from the right one in its last digit only, so a check that looked at
  // just part of the text would let it through.
  EXPECT_EQ(openError(encrypted, std::string("Bänch pass 8")), kWrongPassword);
  auto plainDatabase = Database::open(plain);
  auto database = Database::open(encrypted, std::string(kPassword));
  EXPECT_EQ(database->header().officeEncryption()->description(), GetParam().description);
  const std::vector<Fault> faults = checkDatabase(*database);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(faults.empty()) << faults.front().text();
  EXPECT_EQ(everyTable(*database), everyTable(*plainDatabase));

  const Bytes plainBytes = fileBytes(plain);
  const Bytes encryptedBytes = fileBytes(encrypted);
  const std::size_t pageSize = database->format().pageSize;
  // The loop starts at the second page because page 0 holds the database header, which has to be
  // readable before a password can be tried. With 4,096-byte pages, offset 8,192 is reported as
  // page 2.
  for (std::size_t offset = pageSize; offset < plainBytes.size(); offset += pageSize)
    EXPECT_FALSE(std::equal(plainBytes.begin() + offset, plainBytes.begin() + offset + pageSize,
                            encryptedBytes.begin() + offset))
        << "page " << offset / pageSize << " is stored as in the plain file";

  const auto [plainStatus, plainDump] = mdbReaderDump(plain, "");
  const auto [status, dump] = mdbReaderDump(encrypted, kPassword);
  // A failed dump of the plain file would leave nothing to compare with, so the test stops here,
  // while a failure on the twin is recorded and the test goes on.
  ASSERT_EQ(plainStatus, 0) << plainDump;
  EXPECT_EQ(status, 0) << dump;
  EXPECT_EQ(dump, plainDump);

  const fs::path copy = scratch.path() / "copy.accdb";
  // The helper gives the one password to both source and destination, which is why the copy is
  // opened with it and expected to name the same scheme.
  ASSERT_NO_THROW(compact(encrypted, copy, kPassword));
  auto compacted = Database::open(copy, std::string(kPassword));
  EXPECT_EQ(compacted->header().officeEncryption()->description(), GetParam().description);
  EXPECT_TRUE(checkDatabase(*compacted).empty());
  EXPECT_EQ(renderedRows(*compacted, "MSP_PROJECTS"), renderedRows(*plainDatabase, "MSP_PROJECTS"));
}

// Each description is matched in full twice, in the error for a missing password and in the opened
// header. The lambda makes the case name part of the test name, where GoogleTest allows letters,
// digits and underscores, so it can't hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Schemes, BenchEncryption,
    ::testing::Values(SchemeCase{"Agile", EncryptionScheme::Agile, "Office Agile encryption (AES-256, SHA512)"},
                      SchemeCase{"CryptoApiRc4", EncryptionScheme::CryptoApiRc4,
                                 "Office RC4 CryptoAPI encryption (RC4-128, SHA1, Microsoft Enhanced "
                                 "Cryptographic Provider v1.0)"}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

// Requests the encryptor refuses: an error, and nothing new at the
// destination.
struct RefusedCase {
  const char* name;
  const char* source;  // under the fixtures; "" for a generated ACE database
  const char* password;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class BenchEncryptionRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BenchEncryptionRefuses, WithNothingWritten) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  // The dereference reads the first character of the source: the terminating zero selects a
  // generated database, and any other character, such as the j of a jet4 path, selects a fixture.
  const fs::path source = *GetParam().source ? morvane::testing::fixturesDir() / GetParam().source
                                             : generatedAce(scratch.path() / "plain.accdb");
  const fs::path destination = scratch.path() / "refused.accdb";
  EXPECT_THROW(encryptDatabase(source, destination, EncryptionScheme::Agile, GetParam().password), Error);
  EXPECT_FALSE(fs::exists(destination));
  // Looks at the whole directory and not just the destination, so a temporary file under another
  // name is caught too. For a fixture source nothing was generated here and the directory should
  // be empty.
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename(), "plain.accdb") << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Encryptor, BenchEncryptionRefuses,
    ::testing::Values(RefusedCase{"Jet4Source", "jet4/jk-test2V2003.mdb", kPassword},
                      RefusedCase{"EncryptedSource", "encrypted/je-db2013-enc.accdb", kPassword},
                      RefusedCase{"EmptyPassword", "", ""}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Accepts any std::exception, where the refusals above must be an Error. The known content written
// first shows afterwards that the file was neither truncated nor replaced, which a test for
// existence would miss.
TEST(BenchEncryption, NeverReplacesAnExistingFile) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path plain = generatedAce(scratch.path() / "plain.accdb");
  const fs::path destination = scratch.path() / "there.accdb";
  morvane::testing::writeFile(destination, "mine");
  EXPECT_THROW(encryptDatabase(plain, destination, EncryptionScheme::CryptoApiRc4, kPassword), std::exception);
  EXPECT_EQ(morvane::testing::fileContents(destination), "mine");
}

}  // namespace
}  // namespace morvane::jet::testing
