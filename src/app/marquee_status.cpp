/*
 * Draws a caption that moves across the pane and turns a full left click into a signal. Each timer
 * tick advances scroll_ and asks for a repaint, and paintEvent derives the text's position from
 * that offset.
 */
#include "marquee_status.h"

#include <QMouseEvent>
#include <QPainter>

MarqueeStatus::MarqueeStatus(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  // Qt then leaves the old pixels in place, so paintEvent must fill the whole rectangle first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&timer_, &QTimer::timeout, this, &MarqueeStatus::scrollOneStep);
  timer_.start(50);
}

void MarqueeStatus::setCaption(const QString& caption) {
  caption_ = caption;
  setAccessibleName(caption);
  update();
}

void MarqueeStatus::scrollOneStep() {
  scroll_.step(fontMetrics().horizontalAdvance(caption_), width());
  update();
}

void MarqueeStatus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::Dark).lighter(130));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setClipRect(rect().adjusted(1, 1, -1, -1));
  painter.setPen(palette().color(QPalette::WindowText));
  // In a pane 200 wide, offset 0 puts the text at 200, just out of sight, and offset 250 at -50,
  // partly gone on the left.
  QRect textRect(scroll_.captionLeft(width()), 0,
                 fontMetrics().horizontalAdvance(caption_) + 1, height());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

void MarqueeStatus::mousePressEvent(QMouseEvent* event) {
  leftButtonDown_ = event->button() == Qt::LeftButton;
}

void MarqueeStatus::mouseReleaseEvent(QMouseEvent* event) {
  bool click = leftButtonDown_ && event->button() == Qt::LeftButton &&
               rect().contains(event->position().toPoint());
  leftButtonDown_ = false;
  if (click) emit clicked();
}
