/*
 * Checks the main window as a whole: layout, tab order, resizing, choice of volume, status panels,
 * clipboard pickup and error boxes. The expected layout is a table that one test compares with the
 * live widgets. Actions that may raise a message box run through RunAndCloseBox, whose result
 * tests false when no box appeared. Tests that depend on the current directory set it before they
 * build the form. The clipboard is shared by the whole process, so tests that fill it clear it
 * when they finish.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QImage>
#include <filesystem>

#include "MainFrm.h"
#include "error_display.h"
#include "fixtures.h"
#include "window_test_support.h"

namespace {

using morvane::platform::Volume;
using morvane::testing::ScratchDir;

// One control as the window should show it; the name is the object name by which the test looks it
// up.
struct DesignRow {
  const char* name;
  const char* kind;  // the Qt class the control is built from
  QRect geometry;
  const char* text;  // the control's caption or content; nullptr when it has none
};

// Each geometry is left, top, width and height. The two bottom panes stack up to the form's
// height: 356 + 24 = 380 and 380 + 19 = 399.
const DesignRow kDesign[] = {
    {"Label2", "QLabel", {8, 8, 120, 12}, "需要搜索的文件格式："},
    {"GeShi", "QComboBox", {6, 24, 169, 20}, "*.mdb"},
    {"dcbDrives", "DriveComboBox", {6, 49, 169, 18}, nullptr},
    {"dolDirectories", "DirectoryOutline", {6, 69, 169, 165}, nullptr},
    {"Label1", "QLabel", {6, 244, 108, 12}, "文件大小超过(MB)："},
    {"DaXiao", "QLineEdit", {118, 239, 57, 20}, "20"},
    {"btnSearchForFiles", "QPushButton", {6, 265, 169, 25}, "GO-->开始搜索"},
    {"Button2", "QPushButton", {6, 296, 75, 25}, "准备压缩"},
    {"Button1", "QPushButton", {85, 296, 90, 25}, "开始执行压缩"},
    {"Label3", "QLabel", {184, 8, 144, 12}, "搜索符合要求的数据文件："},
    {"SouSuo", "QPlainTextEdit", {184, 24, 292, 296}, ""},
    {"Label4", "QLabel", {488, 8, 60, 12}, "修复结果："},
    {"JieGuo", "QPlainTextEdit", {488, 24, 292, 296}, ""},
    {"Label5", "QLabel", {6, 336, 72, 12}, "执行压缩进度"},
    {"ProgressBar1", "QProgressBar", {82, 334, 255, 17}, nullptr},
    {"Label6", "QLabel", {344, 336, 438, 12},
     "执行步骤:选择格式与磁盘目录、大小,然后搜索,搜索完毕-->准备压缩-->执行压缩"},
    {"RzMarqueeStatus1", "MarqueeStatus", {0, 356, 789, 24}, nullptr},
    {"StatusBar1", "StatusPanels", {0, 380, 789, 19}, nullptr},
};

// These widget classes share no common accessor for their text, so each is tried in turn;
// qobject_cast gives null for a class that does not fit. Any other widget yields an empty string,
// so its row in the table should hold nullptr as the text.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  return {};
}

// The root comes first, as in a real volume list. The blank before "[test]" matters, because
// Choose uses it to find the end of the mount point.
std::vector<Volume> VolumesFor(const std::vector<std::string>& mountPoints) {
  std::vector<Volume> volumes{{"/", "/ [test]"}};
  for (const auto& mountPoint : mountPoints) volumes.push_back({mountPoint, mountPoint + " [test]"});
  return volumes;
}

void Choose(TMainForm& form, const std::string& mountPoint) {
  for (int i = 0; i < form.dcbDrives->count(); ++i) {
    // The blank after the mount point keeps "/tmp/a" from matching the entry of "/tmp/ab".
    if (form.dcbDrives->itemText(i).startsWith(QString::fromStdString(mountPoint + " "))) {
      form.dcbDrives->setCurrentIndex(i);
      // Qt emits activated only when the user picks an entry, not when code sets the index, so the
      // signal is sent by hand.
      emit form.dcbDrives->activated(i);
      return;
    }
  }
  // FAIL leaves only this function; the calling test is marked as failed but goes on.
  FAIL() << "no volume " << mountPoint;
}

TEST(MainWindow, ControlsStandWhereTheDesignPutsThem) {
  TMainForm form;
  for (const DesignRow& row : kDesign) {
    SCOPED_TRACE(row.name);
    auto* widget = form.findChild<QWidget*>(row.name);
    // Fatal, because the lines below use the pointer.
    ASSERT_NE(widget, nullptr);
    // Accepts subclasses of the named class as well.
    EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
    EXPECT_EQ(widget->geometry(), row.geometry);
    // A nullptr skips the comparison, whereas "" demands that the control is empty.
    if (row.text) {
      EXPECT_EQ(TextOf(widget), QString::fromUtf8(row.text));
    }
  }
  QStringList masks;
  for (int i = 0; i < form.GeShi->count(); ++i) masks << form.GeShi->itemText(i);
  EXPECT_EQ(masks, QStringList({"*.mdb", "*.asp", "*.asa"}));
  EXPECT_TRUE(form.GeShi->isEditable());
  EXPECT_FALSE(form.dcbDrives->isEditable());
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_EQ(form.SouSuo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_FALSE(form.SouSuo->isReadOnly());
  EXPECT_EQ(form.Timer1->interval(), 1000);
  EXPECT_EQ(form.Timer2->interval(), 5000);
  // Both timers run from construction on, before the form is shown.
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_TRUE(form.Timer2->isActive());
}

TEST(MainWindow, TabOrderFollowsTheDesign) {
  TMainForm form;
  const QWidget* expected[] = {form.dcbDrives, form.btnSearchForFiles, form.dolDirectories,
                               form.SouSuo,    form.DaXiao,            form.Button1,
                               form.JieGuo,    form.GeShi,             form.Button2};
  // The focus chain is a ring, so the walk can begin at the first expected control. It proves the
  // order of the controls, not which of them has the focus at the start.
  QWidget* widget = form.dcbDrives;
  for (const QWidget* want : expected) {
    // Skip the inner widgets of compound controls (the combo box's line edit).
    while (widget->focusPolicy() == Qt::NoFocus || !widget->parentWidget() ||
           widget->parentWidget() != &form)
      widget = widget->nextInFocusChain();
    EXPECT_EQ(widget, want) << widget->objectName().toStdString();
    widget = widget->nextInFocusChain();
  }
  // The bar is missing from the list above because it must not take the focus.
  EXPECT_EQ(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST(MainWindow, WindowHasItsCaptionSizeAndNoMaximiseButton) {
  TMainForm form;
  EXPECT_EQ(form.windowTitle(), "Morvane");
  EXPECT_EQ(form.size(), QSize(789, 399));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
  // On a list, startsWith compares the first element, so further fallback families may follow.
  EXPECT_TRUE(form.font().families().startsWith("宋体"));
  EXPECT_EQ(form.font().pixelSize(), 12);
}

TEST(MainWindow, OnlyTheBottomPanesFollowAResize) {
  TMainForm form;
  // Qt holds back resize events while a widget is hidden, so the form has to be shown first.
  form.show();
  form.resize(900, 500);
  // The panes keep their heights and take the new width: the upper one starts at 500 - 19 - 24 =
  // 457, the lower one at 500 - 19 = 481.
  EXPECT_EQ(form.RzMarqueeStatus1->geometry(), QRect(0, 500 - 19 - 24, 900, 24));
  EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 500 - 19, 900, 19));
  EXPECT_EQ(form.SouSuo->geometry(), QRect(184, 24, 292, 296));
  EXPECT_EQ(form.Label6->geometry(), QRect(344, 336, 438, 12));
}

TEST(MainWindow, StartsOnTheCurrentDirectory) {
  CurrentDirectoryGuard restore;
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.path() / "data");
  QString data = QString::fromStdString((scratch.path() / "data").string());
  // Has to come before the form is built, since the form takes its start directory from here.
  QDir::setCurrent(data);

  TMainForm form(VolumesFor({}));
  EXPECT_EQ(StartDir, data);
  EXPECT_EQ(form.dolDirectories->directory(), data);
  EXPECT_EQ(form.StatusBar1->panelText(1), data);
  EXPECT_EQ(QDir::currentPath(), data);
}

TEST(MainWindow, StatusPanelsHaveTheirWidthsAndFixedTexts) {
  TMainForm form;
  const int widths[] = {150, 250, 110, 50};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.StatusBar1->panel(i)->width(), widths[i]);
  EXPECT_TRUE(form.StatusBar1->panel(0)->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(form.StatusBar1->panel(1)->alignment() & Qt::AlignLeft);
  // The exact texts of the last two panels are left open; the third must hold something, but no
  // link.
  EXPECT_FALSE(form.StatusBar1->panelText(2).contains("://"));
  EXPECT_FALSE(form.StatusBar1->panelText(2).isEmpty());
  EXPECT_FALSE(form.StatusBar1->panelText(3).isEmpty());
}

// Choosing volumes: another one moves the tree and the current directory to
// its root; the one last chosen changes nothing; one that cannot be entered
// shows the input/output error, leaves the tree where it was, and stays
// recorded, so choosing it again does nothing until another has been chosen.
TEST(MainWindow, ChoosingVolumes) {
  CurrentDirectoryGuard restore;
  ScratchDir scratch;
  auto first = scratch.path() / "first";
  auto second = scratch.path() / "second";
  // Offered as a volume below but not created, so that entering it fails.
  auto missing = scratch.path() / "missing";
  std::filesystem::create_directories(first / "sub");
  std::filesystem::create_directories(second);
  QDir::setCurrent(QString::fromStdString(scratch.path().string()));
  TMainForm form(VolumesFor({first.string(), second.string(), missing.string()}));
  auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };

  auto box = RunAndCloseBox([&] { Choose(form, first.string()); });
  EXPECT_FALSE(box);
  EXPECT_EQ(form.dolDirectories->directory(), q(first));
  EXPECT_EQ(QDir::currentPath(), q(first));
  EXPECT_EQ(form.StatusBar1->panelText(1), q(first));

  // Moves away from the volume's root; if choosing the same volume jumped back to the root, the
  // checks below would show it.
  form.dolDirectories->selectDirectory(q(first / "sub"));
  EXPECT_EQ(form.StatusBar1->panelText(1), q(first / "sub"));
  Choose(form, first.string());  // the same volume again
  EXPECT_EQ(form.dolDirectories->directory(), q(first / "sub"));
  EXPECT_EQ(QDir::currentPath(), q(first / "sub"));

  box = RunAndCloseBox([&] { Choose(form, missing.string()); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Invalid filename.");
  EXPECT_EQ(box->title, "Morvane");
  EXPECT_EQ(box->icon, QMessageBox::Critical);
  EXPECT_EQ(box->buttonCount, 1);
  EXPECT_EQ(form.dolDirectories->directory(), q(first / "sub"));
  EXPECT_EQ(form.dolDirectories->drive(), q(missing));
  EXPECT_EQ(QDir::currentPath(), q(first / "sub"));

  box = RunAndCloseBox([&] { Choose(form, missing.string()); });
  // The streamed text is evaluated only when the check fails, and the box then holds a value.
  EXPECT_FALSE(box) << box->text.toStdString();

  // Another volume replaces the recorded one, so the missing volume is tried and reported again
  // afterwards.
  Choose(form, second.string());
  EXPECT_EQ(form.dolDirectories->directory(), q(second));
  EXPECT_EQ(form.StatusBar1->panelText(1), q(second));
  box = RunAndCloseBox([&] { Choose(form, missing.string()); });
  EXPECT_TRUE(box);
}

TEST(MainWindow, FoundCountFollowsTheFoundList) {
  struct Case {
    const char* text;
    const char* panel;
  };
  // A newline at the end closes the last line and does not open another, so "a" and "a\n" both
  // count as 1.
  const Case cases[] = {
      {"", "搜索出:0个文件"},
      {"a", "搜索出:1个文件"},
      {"a\n", "搜索出:1个文件"},
      {"a\nb", "搜索出:2个文件"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "搜索出:12个文件"},
  };
  TMainForm form;
  for (const Case& c : cases) {
    form.SouSuo->setPlainText(c.text);
    // Calls the handler directly, which spares the test the timer's interval of 1000 ms.
    form.Timer1Timer();
    EXPECT_EQ(form.StatusBar1->panelText(0), QString::fromUtf8(c.panel)) << c.text;
  }
}

TEST(MainWindow, ShowingTakesTheClipboardText) {
  struct Case {
    const char* name;
    std::function<void(QClipboard*)> fill;
    const char* list;
    const char* panel;
  };
  // Line ends of "\r\n" must arrive as "\n", and a clipboard that holds only a picture counts as
  // having no text.
  const Case cases[] = {
      {"text", [](QClipboard* c) { c->setText("a"); }, "a", "搜索出:1个文件"},
      {"lines", [](QClipboard* c) { c->setText("x\r\ny\r\n"); }, "x\ny\n", "搜索出:2个文件"},
      {"empty", [](QClipboard* c) { c->clear(); }, "", "搜索出:0个文件"},
      {"picture", [](QClipboard* c) { c->setImage(QImage(4, 4, QImage::Format_RGB32)); }, "",
       "搜索出:0个文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clipboard is filled before the form is shown, because showing is what takes the text. A
    // new form for each case keeps the previous list out.
    c.fill(QApplication::clipboard());
    TMainForm form;
    form.show();
    EXPECT_EQ(form.SouSuo->toPlainText(), QString::fromUtf8(c.list));
    // The count must be right straight after showing, without waiting for a timer tick.
    EXPECT_EQ(form.StatusBar1->panelText(0), QString::fromUtf8(c.panel));
  }
  QApplication::clipboard()->clear();
}

TEST(MainWindow, ErrorsEscapingAHandlerAreShownAndTheWindowGoesOn) {
  TMainForm form;
  auto box = RunAndCloseBox([&] {
    // The exception must not get past RunHandler, or it would end the test before a box could be
    // checked.
    RunHandler(&form, [] { throw std::runtime_error("Something failed"); });
  });
  ASSERT_TRUE(box);
  // The box adds the full stop that the exception's text lacks.
  EXPECT_EQ(box->text, "Something failed.");
  EXPECT_EQ(box->title, "Morvane");
}

}  // namespace

namespace {

TEST(HandOff, VanishedStartDirectoryShowsTheErrorAndCopiesNothing) {
  CurrentDirectoryGuard restore;
  auto scratch = std::make_unique<ScratchDir>();
  auto start = scratch->path() / "start";
  std::filesystem::create_directory(start);
  QDir::setCurrent(QString::fromStdString(start.string()));
  TMainForm form(VolumesFor({}));
  form.show();
  // Moves out of the start directory before it is removed, so the process keeps a valid current
  // directory while the form still remembers the vanished one.
  QDir::setCurrent(QString::fromStdString(scratch->path().string()));
  std::filesystem::remove(start);
  // A marker that would be lost if the list were copied before the error is noticed. It is set
  // after the form is shown, so it does not end up in the list.
  QApplication::clipboard()->setText("before");
  form.SouSuo->setPlainText("/data/a.mdb\n");

  auto box = RunAndCloseBox([&] { form.Button2->click(); });
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Invalid filename.");
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  // A failed hand-off must leave the window open.
  EXPECT_TRUE(form.isVisible());
  QApplication::clipboard()->clear();
}

}  // namespace
