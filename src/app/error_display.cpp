/*
 * Runs a modal box in its own event loop, so timers and repaints go on while the caller waits.
 */
#include "error_display.h"

#include <QApplication>
#include <QMessageBox>

#include "core/error_text.h"

void ShowErrorBox(QWidget* owner, const char* message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(morvane::core::ErrorBoxText(message)),
                  QMessageBox::Ok, owner);
  box.exec();
}
