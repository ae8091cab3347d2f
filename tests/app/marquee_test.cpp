/*
 * Checks the marquee's scrolling arithmetic with made-up widths, then the widget's caption, cursor
 * and click signal.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "marquee_status.h"

namespace {

TEST(MarqueeScroll, OffsetWrapsAtCaptionPlusPaneWidth) {
  MarqueeScroll scroll;
  // A full pass takes 30 + 20 = 50 steps: the loop reaches offset 49, where the caption's left
  // edge is at 20 - 49 = -29, and the next step wraps to 0.
  const int caption = 30, pane = 20;
  EXPECT_EQ(scroll.captionLeft(pane), pane);  // enters at the right edge
  for (int step = 1; step < caption + pane; ++step) {
    scroll.step(caption, pane);
    ASSERT_EQ(scroll.offset(), step);
  }
  EXPECT_EQ(scroll.captionLeft(pane), -caption + 1);  // all but one pixel gone
  scroll.step(caption, pane);
  EXPECT_EQ(scroll.offset(), 0);
  EXPECT_EQ(scroll.captionLeft(pane), pane);
}

TEST(MarqueeStatus, ReportsAClickAndExposesItsCaption) {
  MarqueeStatus marquee;
  marquee.resize(200, 24);
  marquee.setCaption("走马灯");
  EXPECT_EQ(marquee.accessibleName(), "走马灯");
  EXPECT_EQ(marquee.cursor().shape(), Qt::PointingHandCursor);
  QSignalSpy clicks(&marquee, &MarqueeStatus::clicked);
  QTest::mouseClick(&marquee, Qt::LeftButton, {}, QPoint(10, 10));
  // The right button must not count, hence one signal from two clicks.
  QTest::mouseClick(&marquee, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.count(), 1);
}

}  // namespace
