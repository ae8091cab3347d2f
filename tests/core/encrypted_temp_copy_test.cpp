// An Office-encrypted database compacted in place: the temporary copy the
// compaction writes in TMPDIR is encrypted page by page like the database,
// so nothing it holds is ever on disk in plaintext.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/compact.h"
#include "jet/database.h"
#include "fixtures.h"
#include "jet/jet_engine.h"
#include "jet/text_codec.h"
#include "storage/page_file.h"

namespace {

namespace fs = std::filesystem;
using morvane::platform::AutomationObject;
using morvane::platform::AutomationRegistry;
using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Texts the database holds: its user tables' names and their text values
// of five characters or more, each as Access may store it (UTF-16LE, or one
// byte a character when compressed).
std::vector<std::string> knownPlaintexts(morvane::jet::Database& database) {
  std::vector<std::string> texts;
  auto add = [&](const std::string& text) {
    if (text.size() < 5) return;
    texts.push_back(text);
    const morvane::jet::Bytes wide = morvane::jet::utf8ToUtf16(text);
    texts.emplace_back(wide.begin(), wide.end());
  };
  for (const auto* table : database.tables(false)) {
    add(table->name);
    const auto& definition = database.definition(*table);
    auto rows = database.rows(definition);
    while (rows->next())
      for (const auto& value : rows->values())
        if (const auto* text = std::get_if<std::string>(&value)) add(*text);
  }
  return texts;
}

// The real engine, which looks at every file in TMPDIR once the copy is
// written, while the compaction is still under way (before the copy
// replaces the database).
class WatchedEngine : public AutomationObject {
 public:
  WatchedEngine(fs::path tmp, std::vector<std::string> plaintexts, std::vector<std::string>& found, int& files)
      : tmp_(std::move(tmp)), plaintexts_(std::move(plaintexts)), found_(found), files_(files) {}

  std::optional<long> invoke(const std::string&, const std::vector<std::string>& arguments) override {
    morvane::jet::CompactDatabase(arguments.at(0), arguments.at(1));
    for (const auto& entry : fs::recursive_directory_iterator(tmp_)) {
      if (!entry.is_regular_file()) continue;
      ++files_;
      const std::string bytes = contents(entry.path());
      for (const std::string& text : plaintexts_)
        if (bytes.find(text) != std::string::npos) found_.push_back(text);
    }
    return std::nullopt;
  }

 private:
  fs::path tmp_;
  std::vector<std::string> plaintexts_;
  std::vector<std::string>& found_;
  int& files_;
};

TEST(EncryptedTempCopy, HoldsNoPlaintext) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* fixture;
    const char* password;
  };
  for (const Case& c : {Case{"ace/mr-agile-encrypted.accdb", "password"},
                        Case{"encrypted/je-db2007-enc.accdb", "Test123"},
                        Case{"encrypted/je-db2013-enc.accdb", "1234"},
                        Case{"encrypted/je-db-nonstandard.accdb", "password"}}) {
    SCOPED_TRACE(c.fixture);
    ScratchDir scratch;
    const fs::path tmp = scratch.path() / "tmp";
    fs::create_directory(tmp);
    const char* saved = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmpdir = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TMPDIR", tmp.c_str(), 1);

    const fs::path database = scratch.copyIn(fixturesDir() / c.fixture);
    std::vector<std::string> plaintexts;
    std::string decrypted;
    {
      auto source = morvane::jet::Database::open(database, std::string(c.password));
      plaintexts = knownPlaintexts(*source);
      for (morvane::jet::PageNumber page = 1; page < source->file().pageCount(); ++page) {
        const auto bytes = source->file().page(page);
        decrypted.append(bytes->begin(), bytes->end());
      }
    }
    // The texts are there to be found in the decrypted pages; not one of
    // them is in the file as stored.
    ASSERT_TRUE(std::any_of(plaintexts.begin(), plaintexts.end(),
                            [&](const std::string& text) { return decrypted.find(text) != std::string::npos; }));
    const std::string stored = contents(database);
    for (const std::string& text : plaintexts) ASSERT_EQ(stored.find(text), std::string::npos);

    std::vector<std::string> found;
    int files = 0;
    AutomationRegistry services;
    services.add("JRO.JetEngine", [&] { return std::make_unique<WatchedEngine>(tmp, plaintexts, found, files); });
    const auto outcome = morvane::core::CompactDatabaseFileExplained(database, c.password, services);
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_GE(files, 1) << "no temporary copy was seen";
    EXPECT_TRUE(found.empty()) << "a temporary file holds \"" << found.front() << "\" in plaintext";
    const std::string compacted = contents(database);
    for (const std::string& text : plaintexts) EXPECT_EQ(compacted.find(text), std::string::npos);
    EXPECT_NO_THROW(morvane::jet::Database::open(database, std::string(c.password)));
    for (const auto& entry : fs::recursive_directory_iterator(tmp))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was left behind";

    if (savedTmpdir) setenv("TMPDIR", savedTmpdir->c_str(), 1);
    else unsetenv("TMPDIR");
  }
}

}  // namespace
