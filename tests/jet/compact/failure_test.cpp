// Compactions that must fail: each throws a clear message of its kind,
// leaves the source as it was and leaves no destination (not even a
// temporary file). Among them, damage a repair cannot mend: a catalog that
// cannot be read, a unique index the rows kept would break, a damaged table
// with an index whose keys cannot be encoded.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>

#include "compact_support.h"
#include "jet/database.h"
#include "fixtures.h"
#include "jet/jet_engine.h"
#include "jet_test_support.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

struct Attempt {
  fs::path source;
  std::optional<std::string> password;
  fs::path destination;
};

struct FailureCase {
  const char* name;
  std::function<Attempt(const ScratchDir&)> prepare;
  const char* message;  // a part of the error's message
  ErrorKind kind;
};

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path fixture(const char* name) { return morvane::testing::fixturesDir() / name; }

// A copy of `name` whose first catalog row starts past the end of its page.
fs::path withBrokenCatalogRow(const ScratchDir& scratch, const char* name) {
  const fs::path path = scratch.copyIn(fixture(name));
  RowPointer row;
  std::size_t rowTable = 0;
  {
    auto database = Database::open(path);
    row = database->catalog().entries().front().row;
    rowTable = database->format().dataPageRowTableOffset;
    const std::uint64_t pageSize = database->format().pageSize;
    overwrite(path, row.page * pageSize + rowTable + 2 * std::size_t{row.row}, Bytes{0xFF, 0x1F});
  }
  return path;
}

// The files of a folder, by name.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const FailureCase kFailures[] = {
    {"WrongPassword",
     [](const ScratchDir& s) {
       return Attempt{s.copyIn(fixture("jet4/mr-V2003-with-password.mdb")), "nope", s.path() / "out" / "c.mdb"};
     },
     kWrongPassword, ErrorKind::WrongPassword},
    {"DestinationExists",
     [](const ScratchDir& s) {
       writeFile(s.path() / "out" / "c.mdb", Bytes{'k', 'e', 'e', 'p'});
       return Attempt{s.copyIn(fixture("jet4/jk-testV2000.mdb")), std::nullopt, s.path() / "out" / "c.mdb"};
     },
     "already exists", ErrorKind::InvalidRequest},
    {"SourceIsNotJet",
     [](const ScratchDir& s) {
       writeFile(s.path() / "text.mdb", Bytes(8192, 'x'));
       return Attempt{s.path() / "text.mdb", std::nullopt, s.path() / "out" / "c.mdb"};
     },
     kUnrecognizedFormat, ErrorKind::NotJet},
    {"OfficeEncryptedWrongPassword",
     [](const ScratchDir& s) {
       return Attempt{s.copyIn(fixture("encrypted/je-db2013-enc.accdb")), "nope", s.path() / "out" / "c.accdb"};
     },
     kWrongPassword, ErrorKind::WrongPassword},
    {"OfficeEncryptedNoPassword",
     [](const ScratchDir& s) {
       return Attempt{s.copyIn(fixture("ace/mr-agile-encrypted.accdb")), std::nullopt, s.path() / "out" / "c.accdb"};
     },
     kNoPassword, ErrorKind::WrongPassword},
    // An ACE password is Office encryption, which the engine does not write:
    // asked to give a plain ACE copy one, it writes no copy at all.
    {"AceCopyGivenAPassword",
     [](const ScratchDir& s) {
       return Attempt{s.copyIn(fixture("ace/jk-testV2010.accdb")), "secret", s.path() / "out" / "c.accdb"};
     },
     "password means Office encryption", ErrorKind::Unsupported},
    // Cut short before the end of its catalog: nothing to repair it from.
    {"SourceTruncatedInItsCatalog",
     [](const ScratchDir& s) {
       Bytes bytes = fileBytes(fixture("jet4/jk-testV2000.mdb"));
       bytes.resize(10 * 4096 + 100);
       writeFile(s.path() / "cut.mdb", bytes);
       return Attempt{s.path() / "cut.mdb", std::nullopt, s.path() / "out" / "c.mdb"};
     },
     "the catalog cannot be read: every row of it is lost", ErrorKind::Corrupt},
    {"CatalogRowUnreadable",
     [](const ScratchDir& s) {
       return Attempt{withBrokenCatalogRow(s, "jet4/jk-testV2000.mdb"), std::nullopt, s.path() / "out" / "c.mdb"};
     },
     "the catalog cannot be read", ErrorKind::Corrupt},
    {"SourceMissing",
     [](const ScratchDir& s) { return Attempt{s.path() / "none.mdb", std::nullopt, s.path() / "out" / "c.mdb"}; },
     "cannot open", ErrorKind::Io},
    {"DestinationFolderMissing",
     [](const ScratchDir& s) {
       return Attempt{s.copyIn(fixture("jet3/jk-testV1997.mdb")), std::nullopt, s.path() / "out" / "no" / "c.mdb"};
     },
     "cannot create the destination", ErrorKind::Io},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CompactionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CompactionFailure, ThrowsAndLeavesNoDestination) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "out");
  const Attempt attempt = GetParam().prepare(scratch);
  const Bytes sourceBefore = fileBytes(attempt.source);
  const auto outBefore = listing(scratch.path() / "out");
  const Bytes destinationBefore = fileBytes(attempt.destination);
  try {
    compact(attempt.source, attempt.destination, attempt.password);
    FAIL() << "the compaction succeeded";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
  }
  EXPECT_EQ(fileBytes(attempt.source), sourceBefore);
  EXPECT_EQ(listing(scratch.path() / "out"), outBefore);
  EXPECT_EQ(fileBytes(attempt.destination), destinationBefore);
}

INSTANTIATE_TEST_SUITE_P(Jet, CompactionFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A disk that fills while the copy is written: the write fails (here with
// the file size limit of a child process standing in for a full disk) and
// nothing is left behind.
TEST(CompactionFailure, DiskFullWhileWriting) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(fixture("jet4/jk-testV2000.mdb"));
  const fs::path destination = scratch.path() / "out" / "c.mdb";
  fs::create_directory(scratch.path() / "out");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string message = "succeeded";
    try {
      compact(source, destination);
    } catch (const Error& error) {
      message = error.what();
    }
    [[maybe_unused]] auto written = ::write(pipeFds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(message.find("cannot write the destination"), std::string::npos) << message;
  EXPECT_TRUE(listing(scratch.path() / "out").empty());
  EXPECT_EQ(fileBytes(source), fileBytes(fixture("jet4/jk-testV2000.mdb")));
}

}  // namespace
}  // namespace morvane::jet::testing
