#include <QApplication>

#include "MainFrm.h"
#include "platform/temp_file.h"

int main(int argc, char** argv) {
  // The component object system that the compaction service needs on Windows
  // has no counterpart here: the engine is a library of this program.
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morvane");
  QApplication::setApplicationDisplayName("Morvane");
  // Private temporary folders of earlier instances that were killed.
  morvane::platform::RemoveStaleTempDirectories();

  TMainForm mainForm;
  mainForm.show();
  return application.exec();
}
