/*
 * Tests the search side of the main window: which files a search lists and which keys the size box
 * accepts. The fixture builds a small tree with file sizes around the default threshold and makes
 * it the current directory, so a form built in a test starts there. The size box tests need no
 * files and send key presses to the form.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "MainFrm.h"
#include "fixtures.h"
#include "window_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

void MakeFile(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  // Opened and closed only to create the file, since resize_file needs an existing one.
  std::ofstream(path).close();
  // Extends the empty file to the exact size without writing any contents, which keeps files of 30
  // MB cheap.
  fs::resize_file(path, size);
}

std::vector<morvane::platform::Volume> RootOnly() { return {{"/", "/"}}; }

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

class SearchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default threshold of 20 MB is 20 * 1024 * 1024 = 20971520 bytes. Big.MDB sits exactly on
    // it and small.mdb one byte below, while notes.txt is large enough but does not fit the
    // default mask.
    MakeFile(scratch_.path() / "tree" / "Big.MDB", 20 * 1024 * 1024);
    MakeFile(scratch_.path() / "tree" / "small.mdb", 20 * 1024 * 1024 - 1);
    MakeFile(scratch_.path() / "tree" / "a" / "deep.mdb", 30 * 1024 * 1024);
    MakeFile(scratch_.path() / "tree" / "notes.txt", 30 * 1024 * 1024);
    QDir::setCurrent(Q(scratch_.path() / "tree"));
  }

  // As a member it is constructed before SetUp runs, and so before the current directory changes.
  CurrentDirectoryGuard restore_;
  ScratchDir scratch_;
};

TEST_F(SearchWindow, ListsMatchingFilesAtOrAboveTheThresholdFilesFirst) {
  TMainForm form(RootOnly());
  // Old text that the search has to clear.
  form.SouSuo->setPlainText("left over from before\n");
  auto box = RunAndCloseBox([&] { form.btnSearchForFiles->click(); });
  EXPECT_FALSE(box) << box->text.toStdString();
  QString tree = Q(scratch_.path() / "tree");
  // The tree's own file comes before the one in its subdirectory, and the mask "*.mdb" also finds
  // the upper-case suffix.
  EXPECT_EQ(form.SouSuo->toPlainText(), tree + "/Big.MDB\n" + tree + "/a/deep.mdb\n");
  EXPECT_EQ(form.FileMask, "*.mdb");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SearchWindow, MaskAsTypedAndThresholdZero) {
  TMainForm form(RootOnly());
  form.GeShi->setEditText("*.txt");
  form.DaXiao->setText("0");
  form.btnSearchForFiles->click();
  EXPECT_EQ(form.SouSuo->toPlainText(), Q(scratch_.path() / "tree" / "notes.txt") + "\n");
}

TEST_F(SearchWindow, BadThresholdIsReportedAndTheCursorRestored) {
  TMainForm form(RootOnly());
  form.DaXiao->setText("abc");
  auto box = RunAndCloseBox([&] { form.btnSearchForFiles->click(); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "'abc' is not a valid floating point value.");
  EXPECT_EQ(form.SouSuo->toPlainText(), "");
  // The bad number ends the search early, and no override cursor may remain on that path either.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The size box takes only what makes a plain decimal number; the rules look
// at the whole text, never at the caret.
TEST(SizeBox, TypedCharacters) {
  // A second dot, a letter and a minus are dropped. A lone "0" gives way to the next digit, so "0"
  // and "7" make "7", and a dot in an empty box becomes "0.".
  struct Case {
    const char* before;
    const char* typed;
    const char* after;
  } const cases[] = {
      {"20", ".", "20."},   {"20.", ".", "20."}, {"0", "0", "0"},   {"0", "7", "7"},
      {"", ".", "0."},      {"0.", "5", "0.5"},  {"20", "a", "20"}, {"20", "-", "20"},
      {"", "0", "0"},       {"5", "1", "51"},
  };
  TMainForm form(RootOnly());
  for (const Case& c : cases) {
    // Sets the text directly; only the character typed next passes through the key handling.
    form.DaXiao->setText(c.before);
    QTest::keyClicks(form.DaXiao, c.typed);
    EXPECT_EQ(form.DaXiao->text(), c.after) << c.before << " + " << c.typed;
  }
}

TEST(SizeBox, BackspaceControlAndEditingKeys) {
  TMainForm form(RootOnly());
  form.DaXiao->setText("0");
  QTest::keyClick(form.DaXiao, Qt::Key_Backspace);
  EXPECT_EQ(form.DaXiao->text(), "");

  form.DaXiao->setText("25");
  QTest::keyClick(form.DaXiao, Qt::Key_Backspace);
  EXPECT_EQ(form.DaXiao->text(), "2");

  // With the caret at the start of "5", "0" goes in before it.
  form.DaXiao->setText("5");
  form.DaXiao->setCursorPosition(0);
  QTest::keyClicks(form.DaXiao, "0");
  // The whole text was "5" and not a lone "0", so nothing is replaced and the leading zero stays.
  EXPECT_EQ(form.DaXiao->text(), "05");

  // Ctrl+V arrives as a control character and is discarded.
  QApplication::clipboard()->setText("999");
  form.DaXiao->setText("20");
  QTest::keyClick(form.DaXiao, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form.DaXiao->text(), "20");

  // Delete and the arrows do not arrive as characters and work as usual.
  form.DaXiao->setText("20");
  form.DaXiao->setCursorPosition(0);
  QTest::keyClick(form.DaXiao, Qt::Key_Delete);
  EXPECT_EQ(form.DaXiao->text(), "0");
  // The clipboard outlives this test, and a form shown later would take its text.
  QApplication::clipboard()->clear();
}

}  // namespace
