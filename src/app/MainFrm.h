#ifndef MORVANE_APP_MAINFRM_H
#define MORVANE_APP_MAINFRM_H

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "clipboard_handoff.h"
#include "directory_outline.h"
#include "drive_combo_box.h"
#include "marquee_status.h"
#include "progress_bar.h"
#include "platform/volumes.h"
#include "status_panels.h"

// The directory that was current when the main window was created. Written
// once, by FormCreate.
extern QString StartDir;

// Morvane's one window. Every control is laid out once, at creation, from a
// fixed design, and never moved at run time except that the marquee and the
// status bar follow the bottom edge at the window's full width.
class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // Creates the window from its design. `volumes` are the volumes the drive
  // picker offers (the mounted ones unless a test gives others).
  explicit TMainForm(std::vector<morvane::platform::Volume> volumes =
                         morvane::platform::MountedVolumes(),
                     QWidget* parent = nullptr);

  // The controls, in the order the design declares them.
  DriveComboBox* dcbDrives;
  QPushButton* btnSearchForFiles;
  DirectoryOutline* dolDirectories;
  QPlainTextEdit* SouSuo;
  QLabel* Label1;
  QLineEdit* DaXiao;
  QPushButton* Button1;
  QLabel* Label2;
  QLabel* Label3;
  QPlainTextEdit* JieGuo;
  QLabel* Label4;
  StatusPanels* StatusBar1;
  ProgressBar* ProgressBar1;
  QLabel* Label5;
  QLabel* Label6;
  MarqueeStatus* RzMarqueeStatus1;
  QComboBox* GeShi;
  QPushButton* Button2;
  QTimer* Timer1;
  QTimer* Timer2;
  std::string FileMask;

  // Event handlers, named after their control and event.
  void FormCreate();
  void FormShow();
  void btnSearchForFilesClick();
  void Button1Click();
  void Button2Click();
  // Filters a character typed into the size box before the box takes it.
  // Returns true when the box must not take the character itself.
  bool DaXiaoKeyPress(char32_t key);
  void dcbDrivesChange();
  void dolDirectoriesChange();
  void Timer1Timer();
  void Timer2Timer();
  void RzMarqueeStatus1Click();

  // Searches `Dir` and everything below it for FileMask, appending each found
  // path to the found list.
  void SearchDirectory(const std::string& Dir);
  // The window's name for the search's own rule (core::AddBackslash, which
  // SearchDirectory applies to every directory it enters); kept so that the
  // window offers the routines its design names, used by nothing else here.
  std::string AddBackslash(const std::string& Path) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createControls(std::vector<morvane::platform::Volume> volumes);
  void connectHandlers();
  void placeBottomPanes();
  // Status panel 0 := the found-count text of the found list.
  void showFoundCount();

  // Appends `line` to `memo` by the memo's rule.
  static void AppendLine(QPlainTextEdit* memo, const std::string& line);

  ClipboardHandOff handOff_;
  bool shown_ = false;
  // The user's decimal separator, read at start and on every locale change.
  char decimalSeparator_;
};

#endif
