#include "clipboard_handoff.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Plain text that reports each time another program asks for it.
class ServedText : public QMimeData {
 public:
  ServedText(const QString& text, std::function<void()> onRequest)
      : onRequest_(std::move(onRequest)) {
    setText(text);
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    onRequest_();
    return QMimeData::retrieveData(mimeType, type);
  }

 private:
  std::function<void()> onRequest_;
};

bool PlatformDropsDataOfEndedOwners() {
  const QString platform = QGuiApplication::platformName();
  return platform == "xcb" || platform.startsWith("wayland");
}

}  // namespace

ClipboardHandOff::ClipboardHandOff(QObject* parent) : QObject(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(1500);
  deadline_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, &ClipboardHandOff::finishOnce);
  connect(&deadline_, &QTimer::timeout, this, &ClipboardHandOff::finishOnce);
  connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
    // Someone else owns the clipboard now: our text is no longer asked for.
    if (waiting_ && mode == QClipboard::Clipboard && !QGuiApplication::clipboard()->ownsClipboard())
      finishOnce();
  });
}

void ClipboardHandOff::offer(const QString& text) {
  // Qt calls retrieveData for its own reads too; only requests that come
  // while waiting count as taken.
  QGuiApplication::clipboard()->setMimeData(new ServedText(text, [this] { served(); }));
  offered_ = true;
}

void ClipboardHandOff::finishWhenTaken(int maximumWaitMs) {
  if (!offered_ || !PlatformDropsDataOfEndedOwners()) {
    finishOnce();
    return;
  }
  waiting_ = true;
  deadline_.start(maximumWaitMs);
}

void ClipboardHandOff::served() {
  if (waiting_) settle_.start();
}

void ClipboardHandOff::finishOnce() {
  if (done_) return;
  done_ = true;
  waiting_ = false;
  emit finished();
}
