#include "MainFrm.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QProcess>
#include <QTextDocumentFragment>
#include <QTextCursor>
#include <algorithm>
#include <QScreen>
#include <QUrl>

#include "build_settings.h"
#include "jet/database.h"
#include "core/batch_run.h"
#include "core/compact.h"
#include "core/memo_text.h"
#include "core/password_file.h"
#include "core/search.h"
#include "core/size_key_filter.h"
#include "error_display.h"
#include "platform/current_directory.h"
#include "platform/locale.h"
#include "platform/process_memory.h"

QString StartDir;

namespace {

constexpr int kClientWidth = 789;
constexpr int kClientHeight = 399;
constexpr int kMarqueeHeight = 24;
constexpr int kStatusBarHeight = 19;

// "宋体" first; where it is missing the CJK fonts of the system stand in.
QFont DesignFont() {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setGeometry(geometry);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setTabChangesFocus(true);
  return memo;
}

// The address without its scheme ("https://"), as the status line shows it.
QString WithoutScheme(const QString& address) {
  QUrl url(address);
  return address.mid(url.scheme().isEmpty() ? 0 : url.scheme().size() + 3);
}

}  // namespace

TMainForm::TMainForm(std::vector<morvane::platform::Volume> volumes, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("MainForm");
  setWindowTitle("Morvane");
  setFont(DesignFont());
  decimalSeparator_ = morvane::platform::UserDecimalSeparator();
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(kClientWidth, kClientHeight);

  createControls(std::move(volumes));
  connectHandlers();

  // While the design is loaded the tree takes the current directory, without
  // changing it, and reports the change.
  QString current = QString::fromStdString(morvane::platform::CurrentDirectory());
  dolDirectories->open(dcbDrives->drive(), current);
  RunHandler(this, [this] { FormCreate(); });
}

void TMainForm::createControls(std::vector<morvane::platform::Volume> volumes) {
  QString current = QString::fromStdString(morvane::platform::CurrentDirectory());

  Label2 = MakeLabel(this, "Label2", tr("需要搜索的文件格式："), {8, 8, 120, 12});

  GeShi = new QComboBox(this);
  GeShi->setObjectName("GeShi");
  GeShi->setGeometry(6, 24, 169, 20);
  GeShi->setEditable(true);
  GeShi->addItems({"*.mdb", "*.asp", "*.asa"});
  GeShi->setEditText("*.mdb");

  dcbDrives = new DriveComboBox(std::move(volumes), current, this);
  dcbDrives->setObjectName("dcbDrives");
  dcbDrives->setGeometry(6, 49, 169, 18);

  dolDirectories = new DirectoryOutline(this);
  dolDirectories->setObjectName("dolDirectories");
  dolDirectories->setGeometry(6, 69, 169, 165);

  Label1 = MakeLabel(this, "Label1", tr("文件大小超过(MB)："), {6, 244, 108, 12});

  DaXiao = new QLineEdit("20", this);
  DaXiao->setObjectName("DaXiao");
  DaXiao->setGeometry(118, 239, 57, 20);
  Label1->setBuddy(DaXiao);

  btnSearchForFiles = MakeButton(this, "btnSearchForFiles", tr("GO-->开始搜索"), {6, 265, 169, 25});
  Button2 = MakeButton(this, "Button2", tr("准备压缩"), {6, 296, 75, 25});
  Button1 = MakeButton(this, "Button1", tr("开始执行压缩"), {85, 296, 90, 25});

  Label3 = MakeLabel(this, "Label3", tr("搜索符合要求的数据文件："), {184, 8, 144, 12});
  SouSuo = MakeMemo(this, "SouSuo", {184, 24, 292, 296});
  Label3->setBuddy(SouSuo);
  Label4 = MakeLabel(this, "Label4", tr("修复结果："), {488, 8, 60, 12});
  JieGuo = MakeMemo(this, "JieGuo", {488, 24, 292, 296});
  Label4->setBuddy(JieGuo);

  Label5 = MakeLabel(this, "Label5", tr("执行压缩进度"), {6, 336, 72, 12});
  ProgressBar1 = new ProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(82, 334, 255, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setAccessibleName(Label5->text());
  Label6 = MakeLabel(this, "Label6",
                     tr("执行步骤:选择格式与磁盘目录、大小,然后搜索,搜索完毕-->准备压缩-->执行压缩"),
                     {344, 336, 438, 12});

  RzMarqueeStatus1 = new MarqueeStatus(this);
  RzMarqueeStatus1->setObjectName("RzMarqueeStatus1");
  // A caption set at build time that no translation knows shows as given.
  RzMarqueeStatus1->setCaption(QCoreApplication::translate("BuildSettings", MORVANE_MARQUEE_CAPTION));
  RzMarqueeStatus1->setScrollDelay(50);
  QPalette marqueePalette = RzMarqueeStatus1->palette();
  marqueePalette.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));  // navy
  RzMarqueeStatus1->setPalette(marqueePalette);

  StatusBar1 = new StatusPanels({{150, Qt::AlignHCenter},
                                 {250, Qt::AlignLeft},
                                 {110, Qt::AlignHCenter},
                                 {50, Qt::AlignHCenter}},
                                this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setAccessibleName(tr("状态栏"));
  StatusBar1->setFont(QApplication::font());
  StatusBar1->panel(2)->setLayoutDirection(Qt::LeftToRight);
  StatusBar1->setPanelText(2, WithoutScheme(QString::fromUtf8(MORVANE_LINK_URL)));
  StatusBar1->setPanelText(3, QString::fromUtf8(MORVANE_CREDIT));
  placeBottomPanes();

  // The tab order as designed; the progress bar never takes the focus.
  QWidget* tabOrder[] = {dcbDrives, btnSearchForFiles, dolDirectories, SouSuo, DaXiao,
                         Button1,   JieGuo,            GeShi,          Button2};
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
    QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(5000);
}

void TMainForm::connectHandlers() {
  auto handle = [this](auto member) { return [this, member] { RunHandler(this, [&] { (this->*member)(); }); }; };
  connect(dcbDrives, &DriveComboBox::change, this, handle(&TMainForm::dcbDrivesChange));
  connect(dolDirectories, &DirectoryOutline::change, this,
          handle(&TMainForm::dolDirectoriesChange));
  connect(dolDirectories, &DirectoryOutline::picked, this, [this](const QString& directory) {
    RunHandler(this, [&] { dolDirectories->selectDirectory(directory); });
  });
  connect(btnSearchForFiles, &QPushButton::clicked, this,
          handle(&TMainForm::btnSearchForFilesClick));
  connect(Button1, &QPushButton::clicked, this, handle(&TMainForm::Button1Click));
  connect(Button2, &QPushButton::clicked, this, handle(&TMainForm::Button2Click));
  connect(&handOff_, &ClipboardHandOff::finished, qApp, &QApplication::quit, Qt::QueuedConnection);
  DaXiao->installEventFilter(this);
  connect(Timer1, &QTimer::timeout, this, handle(&TMainForm::Timer1Timer));
  connect(Timer2, &QTimer::timeout, this, handle(&TMainForm::Timer2Timer));
  connect(RzMarqueeStatus1, &MarqueeStatus::clicked, this,
          handle(&TMainForm::RzMarqueeStatus1Click));
  Timer1->start();
  Timer2->start();
}

void TMainForm::placeBottomPanes() {
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  RzMarqueeStatus1->setGeometry(0, height() - kStatusBarHeight - kMarqueeHeight, width(),
                                kMarqueeHeight);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBottomPanes();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  RunHandler(this, [this] { FormShow(); });
}

void TMainForm::FormCreate() {
  StartDir = QString::fromStdString(morvane::platform::CurrentDirectory());
}

void TMainForm::FormShow() {
  // The clipboard's text goes in at the caret, as the edit's own paste would
  // put it. Reading the text first, rather than calling paste(), is safe
  // where the clipboard has never had an owner.
  QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) SouSuo->insertPlainText(text.replace("\r\n", "\n"));
  showFoundCount();
}

namespace {

// Shows the busy cursor over the whole screen for as long as it lives.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void TMainForm::btnSearchForFilesClick() {
  BusyCursor busy;
  SouSuo->clear();
  FileMask = GeShi->currentText().toStdString();
  SearchDirectory(dolDirectories->directory().toStdString());
}

void TMainForm::SearchDirectory(const std::string& Dir) {
  morvane::core::SearchContext context;
  context.fileMask = FileMask;
  context.decimalSeparator = decimalSeparator_;
  context.readThreshold = [this] { return DaXiao->text().toStdString(); };
  context.appendLine = [this](const std::string& path) { AppendLine(SouSuo, path); };
  morvane::core::SearchDirectory(Dir, context);
}

void TMainForm::Button1Click() {
  // The run answers no input until it ends, but the log and the progress
  // bar repaint after every file so that the user sees it move.
  morvane::core::BatchView view;
  // What a repair lost, and where the original was kept, goes on an indented
  // line under the file's result line.
  std::string lossLine;
  view.appendLog = [this, &lossLine](const std::string& line) {
    AppendLine(JieGuo, line);
    if (!lossLine.empty()) AppendLine(JieGuo, "  " + lossLine);
    lossLine.clear();
    JieGuo->viewport()->repaint();
  };
  view.setProgressMaximum = [this](int maximum) {
    ProgressBar1->setMaximumKeepingPosition(maximum);
  };
  view.setProgressPosition = [this](int position) {
    ProgressBar1->setValue(position);
    ProgressBar1->repaint();
  };
  view.texts = {tr("好象您还没开始搜索哦^_^").toStdString(), tr("压缩修复成功:").toStdString(),
                tr("修复失败:").toStdString()};
  // Password-protected databases open with the first password of the
  // user's password file that fits; a file its rule refuses is named in the
  // log and not used.
  const morvane::core::WindowPasswords windowPasswords = morvane::core::ReadWindowPasswords();
  if (!windowPasswords.refusal.empty()) view.appendLog(windowPasswords.refusal);
  const std::vector<std::string>& passwords = windowPasswords.passwords;
  morvane::core::RunCompactionBatch(
      morvane::core::MemoLines(SouSuo->toPlainText().toStdString()), view,
      [&lossLine, &passwords](const std::string& path) {
        const std::optional<std::string> password = morvane::jet::findPassword(path, passwords);
        if (!password) return false;
        const morvane::core::CompactOutcome outcome = morvane::core::CompactDatabaseFileExplained(path, *password);
        lossLine = morvane::core::LossLine(outcome);
        return outcome.ok;
      });
}

void TMainForm::Button2Click() {
  morvane::platform::SetCurrentDirectory(StartDir.toStdString());
  // The memo's own copy of its whole text: an empty list copies nothing and
  // the clipboard keeps what it held.
  SouSuo->selectAll();
  QString list = SouSuo->textCursor().selection().toPlainText();
  if (!list.isEmpty()) handOff_.offer(list);
  // Started with no arguments in the start directory, which it inherits;
  // whether it started is not looked at.
  QProcess::startDetached(StartDir + "/Next.exe", {});
  // The program ends; it only stays, hidden, while the clipboard needs it.
  hide();
  handOff_.finishWhenTaken();
}

std::string TMainForm::AddBackslash(const std::string& Path) const {
  return morvane::core::AddBackslash(Path);
}

void TMainForm::AppendLine(QPlainTextEdit* memo, const std::string& line) {
  // The rule looks only at the text's last character; reading just that one
  // keeps appending cheap however long the list grows.
  QTextDocument* document = memo->document();
  int length = document->characterCount() - 1;  // without the closing separator
  std::string last;
  if (length > 0)
    last = document->characterAt(length - 1) == QChar::ParagraphSeparator ? "\n" : "?";
  QTextCursor end(document);
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromStdString(morvane::core::MemoAppendSuffix(last, line)));
}

bool TMainForm::DaXiaoKeyPress(char32_t key) {
  using morvane::core::SizeKeyAction;
  switch (morvane::core::FilterSizeKey(DaXiao->text().toStdString(), key)) {
    case SizeKeyAction::LetThrough:
      return false;
    case SizeKeyAction::Discard:
      return true;
    case SizeKeyAction::ClearThenLetThrough:
      DaXiao->clear();
      return false;
    case SizeKeyAction::ReplaceSelectionWithZeroPoint:
      DaXiao->insert("0.");
      return true;
  }
  return true;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != DaXiao || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Only keys that arrive as characters pass the size box's filter; editing
  // and focus keys (Delete, the arrows, Tab) work as usual.
  static const int kEditingKeys[] = {Qt::Key_Delete, Qt::Key_Tab, Qt::Key_Backtab};
  if (key->text().isEmpty() || std::find(std::begin(kEditingKeys), std::end(kEditingKeys),
                                         key->key()) != std::end(kEditingKeys))
    return false;
  bool swallow = true;
  RunHandler(this, [&] { swallow = DaXiaoKeyPress(key->text().toUcs4().value(0)); });
  return swallow;
}

void TMainForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange)
    decimalSeparator_ = morvane::platform::UserDecimalSeparator();
  QWidget::changeEvent(event);
}

void TMainForm::dcbDrivesChange() { dolDirectories->setDrive(dcbDrives->drive()); }

void TMainForm::dolDirectoriesChange() { StatusBar1->setPanelText(1, dolDirectories->directory()); }

void TMainForm::Timer1Timer() { showFoundCount(); }

void TMainForm::showFoundCount() {
  auto count = morvane::core::CountMemoLines(SouSuo->toPlainText().toStdString());
  StatusBar1->setPanelText(0, tr("搜索出:%n个文件", nullptr, static_cast<int>(count)));
}

void TMainForm::Timer2Timer() {
  if (morvane::platform::TrimWorkingSet()) QApplication::processEvents();
}

void TMainForm::RzMarqueeStatus1Click() {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(MORVANE_LINK_URL)));
}
