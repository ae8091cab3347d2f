#ifndef MORVANE_APP_MARQUEE_STATUS_H
#define MORVANE_APP_MARQUEE_STATUS_H

#include <QTimer>
#include <QWidget>

// How far the marquee's caption has scrolled. The caption enters at the
// pane's right edge, moves left one pixel a step, leaves at the left edge,
// and starts again.
class MarqueeScroll {
 public:
  // Promises: the offset grows by one and returns to 0 when it reaches
  // captionWidth + paneWidth.
  void step(int captionWidth, int paneWidth) {
    if (++offset_ >= captionWidth + paneWidth) offset_ = 0;
  }
  int offset() const { return offset_; }
  // Where the caption's left edge stands in a pane `paneWidth` wide.
  int captionLeft(int paneWidth) const { return paneWidth - offset_; }

 private:
  int offset_ = 0;
};

// A pane whose one-line caption scrolls from right to left, one pixel every
// scroll delay, and which reports a click (left button pressed and released
// over it).
class MarqueeStatus : public QWidget {
  Q_OBJECT
 public:
  explicit MarqueeStatus(QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  const QString& caption() const { return caption_; }
  // Milliseconds between two scroll steps.
  void setScrollDelay(int milliseconds) { timer_.setInterval(milliseconds); }
  const MarqueeScroll& scroll() const { return scroll_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void scrollOneStep();

  QString caption_;
  QTimer timer_;
  MarqueeScroll scroll_;
  bool leftButtonDown_ = false;
};

#endif
