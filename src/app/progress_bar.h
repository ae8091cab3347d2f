#ifndef MORVANE_APP_PROGRESS_BAR_H
#define MORVANE_APP_PROGRESS_BAR_H

#include <QProgressBar>

// A progress bar whose position, when its range changes, is kept within the
// new range rather than reset, and which shows an empty bar for the range
// 0 to 0 (Qt would show a busy animation there).
class ProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit ProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

  // Promises: the position stays where it was, moved into the new range when
  // it lies outside.
  void setMaximumKeepingPosition(int maximum);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

#endif
