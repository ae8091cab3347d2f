/*
 * Drives a modal message box from a timer while the code that opened it is still blocked, and puts
 * the current directory back after a test.
 */
#include "window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

std::optional<ShownBox> RunAndCloseBox(const std::function<void()>& action) {
  std::optional<ShownBox> shown;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = ShownBox{box->windowTitle(), box->text(), box->icon(),
                     static_cast<int>(box->buttons().size())};
    box->button(QMessageBox::Ok)->click();
  });
  // Started before action(), whose box runs its own event loop and keeps this timer firing.
  poll.start();
  action();
  poll.stop();
  return shown;
}

CurrentDirectoryGuard::CurrentDirectoryGuard() : saved_(QDir::currentPath()) {}
CurrentDirectoryGuard::~CurrentDirectoryGuard() { QDir::setCurrent(saved_); }
