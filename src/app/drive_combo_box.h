#ifndef MORVANE_APP_DRIVE_COMBO_BOX_H
#define MORVANE_APP_DRIVE_COMBO_BOX_H

#include <QComboBox>
#include <vector>

#include "platform/volumes.h"

// The drive picker: a drop-down list, not editable, of the mounted volumes.
// It starts on the volume holding the current directory.
class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  // Requires: `volumes` non-empty.
  DriveComboBox(std::vector<morvane::platform::Volume> volumes,
                const QString& currentDirectory, QWidget* parent = nullptr);

  // The mount point of the volume now selected.
  QString drive() const;

 signals:
  // The user picked a volume (the same one again included).
  void change();

 private:
  std::vector<morvane::platform::Volume> volumes_;
};

#endif
