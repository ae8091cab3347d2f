#ifndef MORVANE_APP_CLIPBOARD_HANDOFF_H
#define MORVANE_APP_CLIPBOARD_HANDOFF_H

#include <QObject>
#include <QString>
#include <QTimer>

// Puts a text on the clipboard for another process and keeps it there after
// this program has been asked to end.
//
// On X11 (and Wayland) the clipboard holds no data of its own: the owner
// hands it over when another program asks, so the text would die with this
// process unless a clipboard manager saved it. The hand-off therefore keeps
// the process serving the text until it has been taken: read by another
// program, or the clipboard taken over by a clipboard manager or anyone
// else; or until a bounded time has passed. Where the platform keeps the
// data itself, it is done at once.
class ClipboardHandOff : public QObject {
  Q_OBJECT
 public:
  explicit ClipboardHandOff(QObject* parent = nullptr);

  // Replaces the clipboard's content with `text` as plain text.
  void offer(const QString& text);

  // Emits finished() once the offered text has been taken, after
  // `maximumWaitMs` at the latest, or at once when nothing was offered or
  // the platform keeps clipboard data after its owner ends.
  void finishWhenTaken(int maximumWaitMs = 30000);

 signals:
  void finished();

 private:
  // Called for every request of the text by another program.
  void served();
  void finishOnce();

  bool offered_ = false;
  bool waiting_ = false;
  bool done_ = false;
  QTimer settle_;    // a transfer can take several requests; wait for the last
  QTimer deadline_;
};

#endif
