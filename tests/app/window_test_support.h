#ifndef MORVANE_TESTS_APP_WINDOW_TEST_SUPPORT_H
#define MORVANE_TESTS_APP_WINDOW_TEST_SUPPORT_H

#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

// What an error box showed.
struct ShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  int buttonCount;
};

// Runs `action`; the first message box it opens is read and closed with its
// OK button. Returns what it showed, or nothing when no box opened.
std::optional<ShownBox> RunAndCloseBox(const std::function<void()>& action);

// Restores the process's current directory when it goes out of scope: the
// window moves it with every selection.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard();
  ~CurrentDirectoryGuard();
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  QString saved_;
};

#endif
