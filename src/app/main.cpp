#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "MainFrm.h"
#include "platform/process_memory.h"
#include "platform/temp_file.h"

int main(int argc, char** argv) {
  morvane::platform::LimitFreedMemoryKept();
  // The component object system that the compaction service needs on Windows
  // has no counterpart here: the engine is a library of this program.
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morvane");
  QApplication::setApplicationDisplayName("Morvane");
  // Private temporary folders of earlier instances that were killed.
  morvane::platform::RemoveStaleTempDirectories();

  // The designed Chinese texts are the source texts: a language with a
  // translation built in (":/i18n/morvane_<language>.qm") gets it, every
  // other locale (C, POSIX, zh_CN, ...) shows the design.
  QTranslator translator;
  if (translator.load(QLocale(), "morvane", "_", ":/i18n"))
    QApplication::installTranslator(&translator);

  TMainForm mainForm;
  mainForm.show();
  return application.exec();
}
