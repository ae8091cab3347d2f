#ifndef MORVANE_APP_ERROR_DISPLAY_H
#define MORVANE_APP_ERROR_DISPLAY_H

#include <QWidget>
#include <exception>
#include <utility>

// Shows `message` in the window's error box: the message with the full-stop
// rule applied, the application's title as caption, an error icon and one OK
// button. Returns when the user has closed it.
void ShowErrorBox(QWidget* owner, const char* message);

// Runs an event handler. An error that escapes it is shown in the error box
// and the program goes on; whatever the handler changed before stays changed.
// Every handler of the window runs through this one place.
template <typename Handler>
void RunHandler(QWidget* owner, Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowErrorBox(owner, error.what());
  }
}

#endif
