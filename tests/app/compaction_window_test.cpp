/*
 * Drives the main window through a compaction run by clicking its buttons and reading its text
 * boxes. The tests with real databases copy fixtures into a scratch directory, search it, start
 * the run and compare the log with the found list line by line. The current directory has to be
 * set before the form is built, because the form starts there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "MainFrm.h"
#include "fixtures.h"
#include "window_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

// A fixed list, so that the volumes handed to the form do not vary with the machine.
std::vector<morvane::platform::Volume> RootOnly() { return {{"/", "/"}}; }

TEST(CompactionWindow, EmptyListSaysNoSearchWasMade) {
  TMainForm form(RootOnly());
  // Any value but zero will do: the last check then proves that the click reset the bar.
  form.ProgressBar1->setValue(40);
  form.Button1->click();
  // The second click shows that the message is appended and does not replace the first.
  form.Button1->click();
  EXPECT_EQ(form.JieGuo->toPlainText(), "好象您还没开始搜索哦^_^\n好象您还没开始搜索哦^_^\n");
  EXPECT_EQ(form.ProgressBar1->maximum(), 0);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
}

TEST(CompactionWindow, SearchThenRunCompactsEveryFoundFile) {
  MORVANE_REQUIRE_FIXTURES();
  CurrentDirectoryGuard restore;
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "db");
  for (const char* fixture : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb", "jet4/jk-delTestV2003.mdb"})
    scratch.copyIn(fixturesDir() / fixture, "db/" + fs::path(fixture).filename().string());
  auto sizeBefore = fs::file_size(scratch.path() / "db" / "jk-testV2000.mdb");
  QDir::setCurrent(QString::fromStdString((scratch.path() / "db").string()));

  TMainForm form(RootOnly());
  // Zero lifts the size limit, which starts at 20 MB, so that small files are listed too.
  form.DaXiao->setText("0");
  form.btnSearchForFiles->click();
  QStringList found = form.SouSuo->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(found.size(), 3);

  // The found list is editable text. It ends with a newline, so the text inserted at its end forms
  // a fourth line, naming the first file again.
  form.SouSuo->moveCursor(QTextCursor::End);
  form.SouSuo->insertPlainText("  " + found[0] + " ");  // blanks around a path
  form.Button1->click();
  QStringList log = form.JieGuo->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(log.size(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i], "压缩修复成功:" + found[i]);
  // The log repeats the line as typed, blanks included.
  EXPECT_EQ(log[3], "压缩修复成功:  " + found[0] + " ");
  EXPECT_EQ(form.ProgressBar1->maximum(), 4);
  EXPECT_EQ(form.ProgressBar1->value(), 4);
  EXPECT_LT(fs::file_size(scratch.path() / "db" / "jk-testV2000.mdb"), sizeBefore);

  // A second run appends below the first; a file that is no database fails.
  form.SouSuo->setPlainText(found[1] + "\n" + QString::fromStdString((scratch.path() / "none.mdb").string()));
  form.Button1->click();
  log = form.JieGuo->toPlainText().split('\n', Qt::SkipEmptyParts);
  // Four lines from the first run and two from the second.
  ASSERT_EQ(log.size(), 6);
  EXPECT_EQ(log[4], "压缩修复成功:" + found[1]);
  EXPECT_TRUE(log[5].startsWith("修复失败:"));
  // The bar covers the latest run alone and counts the failed file too, hence 2.
  EXPECT_EQ(form.ProgressBar1->value(), 2);
}

// ACE files need nothing of the window but the mask typed into its box.
TEST(CompactionWindow, AccdbMaskFindsAndCompactsAceFiles) {
  MORVANE_REQUIRE_FIXTURES();
  CurrentDirectoryGuard restore;
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "db");
  for (const char* fixture : {"ace/jk-testV2010.accdb", "ace/jk-complexDataTestV2007.accdb", "jet4/jk-testV2000.mdb"})
    scratch.copyIn(fixturesDir() / fixture, "db/" + fs::path(fixture).filename().string());
  const auto aceBefore = fs::file_size(scratch.path() / "db" / "jk-testV2010.accdb");
  const auto mdbBefore = fs::last_write_time(scratch.path() / "db" / "jk-testV2000.mdb");
  QDir::setCurrent(QString::fromStdString((scratch.path() / "db").string()));

  TMainForm form(RootOnly());
  form.GeShi->setEditText("*.accdb");
  form.DaXiao->setText("0");
  form.btnSearchForFiles->click();
  const QStringList found = form.SouSuo->toPlainText().split('\n', Qt::SkipEmptyParts);
  // Three files were copied, but the .mdb one does not fit the mask.
  ASSERT_EQ(found.size(), 2);
  for (const QString& path : found) EXPECT_TRUE(path.endsWith(".accdb")) << path.toStdString();

  form.Button1->click();
  const QStringList log = form.JieGuo->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(log.size(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(log[i], "压缩修复成功:" + found[i]);
  // An equal size passes here, unlike in the .mdb test above.
  EXPECT_LE(fs::file_size(scratch.path() / "db" / "jk-testV2010.accdb"), aceBefore);
  // The unchanged write time shows that the run left a database outside the list alone.
  EXPECT_EQ(fs::last_write_time(scratch.path() / "db" / "jk-testV2000.mdb"), mdbBefore);
}

}  // namespace
