/*
 * Checks the text side of compaction without opening a database: how values are quoted into a
 * connection text, and how a list of lines is trimmed, run, logged and counted. The batch tests go
 * through RecordedRun, which hands RunCompactionBatch a view and a compaction function that only
 * record their calls. Each test supplies the verdict for a path, so success and failure need no
 * files.
 */
#include <gtest/gtest.h>

#include "core/batch_run.h"
#include "core/connection_text.h"

namespace {

using namespace morvane::core;

// A semicolon, either kind of quote, or a blank at an end brings quoting, and a double quote
// inside is doubled: say "hi" becomes say ""hi"" between outer quotes. A blank in the middle or an
// empty value stays bare.
TEST(ConnectionText, ValuesAreQuotedOnlyWhenTheyWouldBreakTheText) {
  struct Case {
    const char* value;
    const char* inserted;
  } const cases[] = {
      {"/data/shop.mdb", "/data/shop.mdb"},
      {"/data/a;b.mdb", "\"/data/a;b.mdb\""},
      {"/data/o'neil.mdb", "\"/data/o'neil.mdb\""},
      {"/data/say \"hi\".mdb", "\"/data/say \"\"hi\"\".mdb\""},
      {" /data/lead.mdb", "\" /data/lead.mdb\""},
      {"/data/trail.mdb ", "\"/data/trail.mdb \""},
      {"/data/in side.mdb", "/data/in side.mdb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectionValue(c.value), c.inserted) << c.value;
}

TEST(ConnectionText, FixedFormWithAnEmptyPassword) {
  EXPECT_EQ(ConnectionText("/data/shop.mdb", ""),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/shop.mdb;"
            "Jet OLEDB:Database Password=;");
  EXPECT_EQ(ConnectionText("/a;b", "pa;ss"),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/a;b\";"
            "Jet OLEDB:Database Password=\"pa;ss\";");
}

struct RecordedRun {
  std::vector<std::string> log;
  std::vector<std::string> compacted;
  // Both kinds share one list, so a test also proves that the maximum is set before the first
  // position.
  std::vector<std::pair<char, int>> progress;  // 'M' maximum, 'P' position

  void run(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& ok,
           BatchTexts texts = {}) {
    BatchView view{[this](const std::string& line) { log.push_back(line); },
                   [this](int maximum) { progress.emplace_back('M', maximum); },
                   [this](int position) { progress.emplace_back('P', position); }, std::move(texts)};
    RunCompactionBatch(lines, view, [&](const std::string& path) {
      // The path is recorded before the verdict is asked for, so failed paths are listed too.
      compacted.push_back(path);
      return ok(path);
    });
  }
};

TEST(BatchRun, EmptyListSaysSoAndSetsTheMaximumToZero) {
  RecordedRun run;
  run.run({}, [](auto&) { return true; });
  EXPECT_EQ(run.log, std::vector<std::string>{"好象您还没开始搜索哦^_^"});
  EXPECT_TRUE(run.compacted.empty());
  EXPECT_EQ(run.progress, (std::vector<std::pair<char, int>>{{'M', 0}}));
}

// Trimming affects the path passed on, not the log, which keeps the blanks and the tab. The empty
// line is not skipped: it is run with an empty path and counted, so four lines give positions 1 to
// 4.
TEST(BatchRun, EachLineIsCompactedTrimmedAndLoggedAsItStands) {
  RecordedRun run;
  run.run({"  /d/a.mdb ", "", "\t/d/b.mdb", "/d/c.mdb"},
          [](const std::string& path) { return path != "/d/b.mdb"; });
  EXPECT_EQ(run.compacted, (std::vector<std::string>{"/d/a.mdb", "", "/d/b.mdb", "/d/c.mdb"}));
  EXPECT_EQ(run.log, (std::vector<std::string>{"压缩修复成功:  /d/a.mdb ", "压缩修复成功:",
                                               "修复失败:\t/d/b.mdb", "压缩修复成功:/d/c.mdb"}));
  EXPECT_EQ(run.progress, (std::vector<std::pair<char, int>>{
                              {'M', 4}, {'P', 1}, {'P', 2}, {'P', 3}, {'P', 4}}));
}

TEST(BatchRun, LogsInTheWordsItIsGiven) {
  const BatchTexts english{"Nothing searched yet", "Compacted: ", "Failed: "};
  RecordedRun empty, two;
  empty.run({}, [](auto&) { return true; }, english);
  EXPECT_EQ(empty.log, std::vector<std::string>{"Nothing searched yet"});
  two.run({"/d/a.mdb", " /d/b.mdb"}, [](const std::string& path) { return path == "/d/a.mdb"; },
          english);
  EXPECT_EQ(two.log, (std::vector<std::string>{"Compacted: /d/a.mdb", "Failed:  /d/b.mdb"}));
}

// The limit of 4096 falls inside the first three-byte character, which takes bytes 4095 to 4097.
// The whole character is dropped, leaving 4094 bytes for both the path and the log.
TEST(BatchRun, LongLinesAreReadUpTo4096BytesWithoutCuttingACharacter) {
  std::string line = std::string(4094, 'a') + "数据";  // 4094 + 6 bytes
  RecordedRun run;
  run.run({line}, [](auto&) { return false; });
  EXPECT_EQ(run.compacted, std::vector<std::string>{std::string(4094, 'a')});
  EXPECT_EQ(run.log, std::vector<std::string>{"修复失败:" + std::string(4094, 'a')});
}

// The blank inside "a b" stays, and a text of nothing but blanks becomes empty.
TEST(BatchRun, TrimRemovesEveryCharacterOfCode32OrBelowAtBothEnds) {
  EXPECT_EQ(TrimControlAndBlanks(" \t\r\x01/d/a b.mdb\x1f  "), "/d/a b.mdb");
  EXPECT_EQ(TrimControlAndBlanks("   "), "");
}

}  // namespace
