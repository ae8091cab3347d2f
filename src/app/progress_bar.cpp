/*
 * Adjusts the range without losing the position, and paints the 0 to 0 range itself.
 */
#include "progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <algorithm>

void ProgressBar::setMaximumKeepingPosition(int maximum) {
  // Read first, because setMaximum may reset a value beyond the new range: 80 with a new maximum
  // of 50 ends at 50.
  int position = value();
  setMaximum(maximum);
  setValue(std::clamp(position, minimum(), maximum));
}

void ProgressBar::paintEvent(QPaintEvent* event) {
  if (minimum() != maximum()) {
    QProgressBar::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  option.minimum = 0;
  option.maximum = 1;
  option.progress = 0;
  painter.drawControl(QStyle::CE_ProgressBar, option);
}
