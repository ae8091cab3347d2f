/*
 * Lists the volumes' captions in the order of volumes_, so a row number is also the index of its
 * mount point.
 */
#include "drive_combo_box.h"

DriveComboBox::DriveComboBox(std::vector<morvane::platform::Volume> volumes,
                             const QString& currentDirectory, QWidget* parent)
    : QComboBox(parent), volumes_(std::move(volumes)) {
  setEditable(false);
  for (const auto& volume : volumes_) addItem(QString::fromStdString(volume.caption));
  const auto& start = morvane::platform::VolumeOf(volumes_, currentDirectory.toStdString());
  // The subtraction needs start to refer to an element of volumes_ itself; the third one gives row
  // 2.
  setCurrentIndex(static_cast<int>(&start - volumes_.data()));
  connect(this, &QComboBox::activated, this, &DriveComboBox::change);
}

QString DriveComboBox::drive() const {
  int index = currentIndex();
  if (index < 0) return {};
  return QString::fromStdString(volumes_[static_cast<size_t>(index)].mountPoint);
}
