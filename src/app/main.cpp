#include <QApplication>

#include "MainFrm.h"

int main(int argc, char** argv) {
  // The component object system that the compaction service needs on Windows
  // has no counterpart here: the engine is a library of this program.
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morvane");
  QApplication::setApplicationDisplayName("Morvane");

  TMainForm mainForm;
  mainForm.show();
  return application.exec();
}
