/*
 * Runs the window tests under one QApplication, on Qt's offscreen platform when neither a platform
 * nor a display is set.
 */
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Must precede the QApplication, which chooses its platform when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morvane");
  QApplication::setApplicationDisplayName("Morvane");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
